#include "host/kernel/paths.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace kalvora::kernel {
namespace {

// An XDG variable counts only when it is set to an absolute path (relative ones are ignored).
std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v && v[0] == '/') return v;
    return {};
}

std::expected<std::string, int> Home() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    const passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_dir && pw->pw_dir[0] == '/') return std::string(pw->pw_dir);
    return std::unexpected(ENOENT);
}

// mkdir that accepts an existing entry; the caller checks what it is.
int MakeOne(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return 0;
    return errno;
}

std::expected<std::string, int> XdgPath(const char* variable, const char* fallbackUnderHome) {
    std::string base = AbsoluteEnv(variable);
    if (base.empty()) {
        auto home = Home();
        if (!home) return std::unexpected(home.error());
        base = *home + fallbackUnderHome;
    }
    return base + "/kalvora";
}

std::expected<std::string, int> XdgDir(const char* variable, const char* fallbackUnderHome) {
    auto dir = XdgPath(variable, fallbackUnderHome);
    if (!dir) return dir;
    if (auto ok = EnsureDir(*dir, false); !ok) return std::unexpected(ok.error());
    return dir;
}

}  // namespace

std::expected<void, int> EnsureDir(const std::string& path, bool privateOnly) {
    if (path.empty() || path[0] != '/') return std::unexpected(EINVAL);
    // Parents first; they are checked only for being directories (by the final open below).
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (int err = MakeOne(path.substr(0, slash))) return std::unexpected(err);
    }
    if (int err = MakeOne(path)) return std::unexpected(err);
    // A symbolic link planted in the folder's place is refused, not followed (O_NOFOLLOW closes
    // the gap between this look and the open).
    struct stat link{};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return std::unexpected(EACCES);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno == ELOOP ? EACCES : errno);
    struct stat st{};
    int rc = fstat(fd, &st);
    int err = errno;
    close(fd);
    if (rc != 0) return std::unexpected(err);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
    if (st.st_uid != geteuid()) return std::unexpected(EACCES);
    if (privateOnly && (st.st_mode & 077) != 0) return std::unexpected(EACCES);
    return {};
}

std::expected<std::string, int> RuntimeDir() {
    std::string base = AbsoluteEnv("XDG_RUNTIME_DIR");
    std::string dir = base.empty() ? "/tmp/kalvora-" + std::to_string(getuid()) : base + "/kalvora";
    if (auto ok = EnsureDir(dir, true); !ok) return std::unexpected(ok.error());
    return dir;
}

namespace {

std::string& StateProfile() {
    static std::string profile;
    return profile;
}

}  // namespace

std::expected<std::string, int> StateDir() {
    if (StateProfile().empty()) return XdgDir("XDG_STATE_HOME", "/.local/state");
    auto dir = XdgPath("XDG_STATE_HOME", "/.local/state");
    if (!dir) return dir;
    *dir += "/" + StateProfile();
    if (auto ok = EnsureDir(*dir, false); !ok) return std::unexpected(ok.error());
    return dir;
}

void UseStateProfile(std::string name) { StateProfile() = std::move(name); }

std::expected<std::string, int> ConfigDir() { return XdgDir("XDG_CONFIG_HOME", "/.config"); }

std::expected<std::string, int> ConfigDirPath() { return XdgPath("XDG_CONFIG_HOME", "/.config"); }

std::string EscapeName(std::u16string_view text, size_t maxLength) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        bool keep = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                    c == u'_' || c == u'-';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
        }
    }
    if (out.size() <= maxLength) return out;
    return HashName(out);
}

std::string HashName(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Two FNV-1a passes, forward and backward with different bases.
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (size_t i = 0; i < text.size(); ++i) {
        a = (a ^ static_cast<unsigned char>(text[i])) * 0x100000001b3ull;
        b = (b ^ static_cast<unsigned char>(text[text.size() - 1 - i])) * 0x100000001b3ull;
    }
    std::string hashed = "#";
    for (uint64_t h : {a, b}) {
        for (int shift = 60; shift >= 0; shift -= 4) hashed.push_back(kHex[(h >> shift) & 0xF]);
    }
    return hashed;
}

}  // namespace kalvora::kernel

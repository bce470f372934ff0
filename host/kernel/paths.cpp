#include "host/kernel/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kalvora::kernel {
namespace {

// An XDG variable counts only when it is set to an absolute path (relative ones are ignored).
std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v && v[0] == '/') return v;
    return {};
}

// The password database is asked only when HOME is unset or relative; ENOENT means neither source
// gave an absolute path.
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
        // The fallback brings its own leading slash: /home/u and "/.config" give /home/u/.config,
        // to which the last line adds /kalvora.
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

// Checks what `path` names (after creating it): a folder of this user, not a link, and with
// `privateOnly` closed to group and others. `why` (when given) says what is wrong.
std::expected<void, int> CheckDir(const std::string& path, bool privateOnly, std::string* why) {
    auto refuse = [&](int err, const std::string& reason) -> std::expected<void, int> {
        if (why) *why = path + " " + reason;
        return std::unexpected(err);
    };
    // A symbolic link planted in the folder's place is refused, not followed (O_NOFOLLOW closes
    // the gap between this look and the open).
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && !S_ISDIR(link.st_mode)) {
        return refuse(S_ISLNK(link.st_mode) ? EACCES : ENOTDIR,
                      std::string("is ") + FileTypeName(link.st_mode) + ", not a folder; remove it");
    }
    auto notOurs = [&](uid_t owner) {
        return refuse(EACCES, "belongs to user " + std::to_string(owner) + ", not to this user (" +
                                  std::to_string(geteuid()) + ")");
    };
    // Another user's folder may not even open for us: say whose it is rather than "permission denied".
    if (link.st_mode != 0 && link.st_uid != geteuid()) return notOurs(link.st_uid);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno == ELOOP ? EACCES : errno;
        return refuse(err, std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat st {};
    int rc = fstat(fd, &st);
    int err = errno;
    close(fd);
    if (rc != 0) return refuse(err, std::string("cannot be examined: ") + std::strerror(err));
    if (!S_ISDIR(st.st_mode)) return refuse(ENOTDIR, std::string("is ") + FileTypeName(st.st_mode) + ", not a folder");
    if (st.st_uid != geteuid()) return notOurs(st.st_uid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (privateOnly && (st.st_mode & 077) != 0)
        return refuse(EACCES, std::string("is open to others (mode ") + mode + "); it must be 0700: chmod 700 " + path);
    if ((st.st_mode & 022) != 0)
        return refuse(EACCES, std::string("may be written by others (mode ") + mode + "): chmod go-w " + path);
    // Nothing could be kept in a folder this user may not write.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return refuse(EACCES, std::string("cannot be written by this user (mode ") + mode + "): chmod 700 " + path);
    return {};
}

// Walks the existing folders that lead to `path` from the root down, as sshd's StrictModes does: each one
// (and each symbolic link on the way) belongs to this user or to root, and no one else may write
// it, except a root folder with the sticky bit (/tmp), where no one else can rename or remove
// what this user keeps there. `why` (when given) says which folder is wrong.
std::expected<void, int> CheckPath(const std::string& path, std::string* why) {
    const uid_t me = geteuid();
    auto refuse = [&](const std::string& at, const std::string& reason) -> std::expected<void, int> {
        if (why) *why = path + " is reached through " + at + ", which " + reason;
        return std::unexpected(EACCES);
    };
    // The folder itself is CheckDir's to judge; these are the folders that lead to it.
    for (size_t end = path.find('/', 1); end != std::string::npos; end = path.find('/', end + 1)) {
        const std::string at = path.substr(0, end);
        struct stat link {};
        if (lstat(at.c_str(), &link) != 0) return {};  // from here on the folders are made by this user
        if (S_ISLNK(link.st_mode) && link.st_uid != me && link.st_uid != 0)
            return refuse(at, "is a symbolic link of user " + std::to_string(link.st_uid));
        struct stat st {};
        if (stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};  // CheckDir says what it is
        if (st.st_uid != me && st.st_uid != 0) return refuse(at, "belongs to user " + std::to_string(st.st_uid));
        const bool sharedSticky = (st.st_mode & S_ISVTX) && st.st_uid == 0;
        if ((st.st_mode & 022) && !sharedSticky) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            return refuse(at, std::string("others may write (mode ") + mode + ")");
        }
    }
    return {};
}

std::expected<std::string, int> RuntimePath() {
    std::string base = AbsoluteEnv("XDG_RUNTIME_DIR");
    if (!base.empty()) return base + "/kalvora";
    // The user's state folder without a profile: every instance of the user, on the emulator
    // or not, meets in the same runtime folder.
    auto state = XdgDir("XDG_STATE_HOME", "/.local/state");
    // In this branch the state folder has already been created and checked; "run" is only named
    // here and is made later by EnsureDir.
    if (!state) return std::unexpected(state.error());
    return *state + "/run";
}

}  // namespace

std::expected<void, int> EnsureDir(const std::string& path, bool privateOnly) {
    if (path.empty() || path[0] != '/') return std::unexpected(EINVAL);
    if (auto safe = CheckPath(path, nullptr); !safe) return safe;
    // Parents first; they are checked only for being directories (by the final open below).
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (int err = MakeOne(path.substr(0, slash))) return std::unexpected(err);
    }
    if (int err = MakeOne(path)) return std::unexpected(err);
    return CheckDir(path, privateOnly, nullptr);
}

std::expected<std::string, int> RuntimeDir() {
    auto dir = RuntimePath();
    if (!dir) return dir;
    if (auto ok = EnsureDir(*dir, true); !ok) return std::unexpected(ok.error());
    return dir;
}

// Why the folder at `path` is refused (after EnsureDir failed with `err`), as "PATH ...".
static std::string DirRefusal(const std::string& path, bool privateOnly, int err) {
    std::string why;
    if (!CheckPath(path, &why)) return why;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return path + " cannot be made: " + std::strerror(err);
    if (!CheckDir(path, privateOnly, &why)) return why;
    return path + " cannot be used: " + std::strerror(err);
}

std::string RuntimeDirRefusal() {
    auto dir = RuntimePath();
    if (!dir) {
        if (AbsoluteEnv("XDG_RUNTIME_DIR").empty()) {
            if (auto state = XdgPath("XDG_STATE_HOME", "/.local/state"))
                return "no runtime folder: XDG_RUNTIME_DIR is not set, and the state folder " +
                       DirRefusal(*state, false, dir.error());
        }
        return std::string("no runtime folder: neither XDG_RUNTIME_DIR nor a state folder (") +
               std::strerror(dir.error()) + ")";
    }
    auto made = RuntimeDir();
    if (made) return {};
    return "the runtime folder " + DirRefusal(*dir, true, made.error());
}

std::string StateDirRefusal() {
    auto dir = XdgPath("XDG_STATE_HOME", "/.local/state");
    if (!dir) return std::string("no state folder: neither XDG_STATE_HOME nor a home folder");
    if (auto ok = EnsureDir(*dir, false); !ok) return "the state folder " + DirRefusal(*dir, false, ok.error());
    return {};
}

std::expected<int, int> OpenRegularFile(const std::string& path, int flags, unsigned mode) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, before the type is
    // known. On success the caller owns the descriptor and must close it.
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return std::unexpected(err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    }
    // The type is settled, so blocking mode returns; the other status flags, such as O_APPEND, are
    // kept.
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// Gives the whole content or nothing: an empty file yields an empty string, while a failed open or
// read, or too many bytes, yields nullopt.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes) {
    auto fd = OpenRegularFile(path, O_RDONLY, 0);
    if (!fd) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(*fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // The limit is tested before appending: with maxBytes 5000 and 4096 bytes kept, another
        // 904 are accepted and 905 are refused. At end of file n is 0, so the kept text still
        // passes.
        if (n <= 0 || text.size() + static_cast<size_t>(n) > maxBytes) {
            close(*fd);
            if (n == 0) return text;
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

const char* FileTypeName(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return "a file";
    case S_IFDIR: return "a folder";
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    default: return "something unknown";
    }
}

namespace {

std::string& StateProfile() {
    static std::string profile;
    return profile;
}

}  // namespace

std::expected<std::string, int> StateDir() {
    if (StateProfile().empty()) return XdgDir("XDG_STATE_HOME", "/.local/state");
    // Only the path is computed here; EnsureDir then creates the kalvora folder along with the
    // profile's, but checks ownership of the last one only.
    auto dir = XdgPath("XDG_STATE_HOME", "/.local/state");
    if (!dir) return dir;
    *dir += "/" + StateProfile();
    if (auto ok = EnsureDir(*dir, false); !ok) return std::unexpected(ok.error());
    return dir;
}

void UseStateProfile(std::string name) {
    StateProfile() = std::move(name);
}

std::expected<std::string, int> ConfigDir() {
    return XdgDir("XDG_CONFIG_HOME", "/.config");
}

std::expected<std::string, int> ConfigDirPath() {
    return XdgPath("XDG_CONFIG_HOME", "/.config");
}

std::string EscapeName(std::u16string_view text, size_t maxLength) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        bool keep =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            // Each unit takes five characters: U+00E4 becomes "%00E4". '%' is itself escaped, as
            // "%0025", which keeps the mapping reversible; a surrogate pair gives two groups.
            out.push_back('%');
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(kHex[(c >> shift) & 0xF]);
        }
    }
    if (out.size() <= maxLength) return out;
    // The hash covers the escaped text. Escaping never produces '#', so a hashed name cannot equal
    // an escaped one. The result is 33 characters even when maxLength is smaller.
    return HashName(out);
}

std::string HashName(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Two FNV-1a passes, forward and backward with different bases.
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (size_t i = 0; i < text.size(); ++i) {
        // For "ab", `a` takes 'a' then 'b' and `b` takes 'b' then 'a'. The cast stops bytes above
        // 0x7F from being sign-extended, and the products wrap modulo 2^64.
        a = (a ^ static_cast<unsigned char>(text[i])) * 0x100000001b3ull;
        b = (b ^ static_cast<unsigned char>(text[text.size() - 1 - i])) * 0x100000001b3ull;
    }
    std::string hashed = "#";
    for (uint64_t h : {a, b}) {
        // Shifts from 60 down to 0 write 16 digits per hash, leading zeros included, so the length
        // is constant.
        for (int shift = 60; shift >= 0; shift -= 4)
            hashed.push_back(kHex[(h >> shift) & 0xF]);
    }
    return hashed;
}

}  // namespace kalvora::kernel

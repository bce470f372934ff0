#include "host/registry/store.h"

#include "host/kernel/trace.h"
#include "host/kernel/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvora::registry {
namespace {

using kernel::UniqueFd;

std::string Folder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates the missing folders of `dir` with mode 0700; folders that exist are left as they are.
int MakeFolders(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        std::string prefix = dir.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Reads the whole file; EFBIG when it is larger than the limit.
int ReadAll(int fd, std::string& out) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (static_cast<std::size_t>(st.st_size) > FileStore::kMaxFileSize) return EFBIG;
    out.clear();
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > FileStore::kMaxFileSize) return EFBIG;
    }
}

int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Writes `data` as `path` whole: a fresh 0600 file beside it, fsync, rename. The caller holds the
// writers' lock, so the ".tmp" name is its own; one left by a writer that died is removed first.
int ReplaceFile(const std::string& path, std::string_view data) {
    std::string tmp = path + ".tmp";
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return errno;
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return errno;
    int err = WriteAll(fd.Get(), data);
    if (err == 0 && ::fsync(fd.Get()) != 0) err = errno;
    if (int closed = fd.Close(); err == 0) err = closed;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(tmp.c_str());
    return err;
}

int SyncFolder(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno;
    if (::fsync(fd.Get()) != 0 && errno != EINVAL) return errno;
    return 0;
}

}  // namespace

std::expected<Snapshot, int> FileStore::Load() const {
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return Snapshot{};
        return std::unexpected(errno);
    }
    std::string bytes;
    int err = ReadAll(fd.Get(), bytes);
    if (err == EFBIG) return Snapshot{Document{}, true};
    if (err != 0) return std::unexpected(err);
    ParseOutcome parsed = Parse(bytes);
    if (!parsed.document) return Snapshot{Document{}, true};
    return Snapshot{std::move(*parsed.document), false};
}

std::expected<bool, int> FileStore::Update(const std::function<bool(Document&)>& change) const {
    const std::string dir = Folder(path_);
    if (int err = MakeFolders(dir)) return std::unexpected(err);
    // Each round locks the inode the path names; when a writer replaced it meanwhile, lock anew.
    // Writers replace the file in microseconds, so the bound is never reached in practice.
    for (int round = 0; round < 10000; ++round) {
        UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
        if (!fd) return std::unexpected(errno);
        while (::flock(fd.Get(), LOCK_EX) != 0)
            if (errno != EINTR) return std::unexpected(errno);
        struct stat locked{}, named{};
        if (::fstat(fd.Get(), &locked) != 0) return std::unexpected(errno);
        if (::stat(path_.c_str(), &named) != 0 || named.st_ino != locked.st_ino || named.st_dev != locked.st_dev)
            continue;

        std::string bytes;
        // A file too large to read is left alone rather than replaced: EFBIG goes to the caller.
        if (int err = ReadAll(fd.Get(), bytes)) return std::unexpected(err);
        ParseOutcome parsed = Parse(bytes);
        const bool damaged = !parsed.document;
        Document document = damaged ? Document{} : std::move(*parsed.document);
        if (!change(document)) return false;

        if (damaged) {
            // The damaged bytes go to FILE.bad before anything replaces them; FILE itself stays in
            // place until the rename below, so no reader or writer ever finds it missing.
            if (int err = ReplaceFile(path_ + ".bad", bytes)) return std::unexpected(err);
            trace::Line("registry damaged file %s (line %zu: %s) kept as %s.bad", path_.c_str(), parsed.error.line,
                        parsed.error.reason.c_str(), path_.c_str());
        }
        if (int err = ReplaceFile(path_, Serialize(document))) return std::unexpected(err);
        if (int err = SyncFolder(dir)) return std::unexpected(err);
        return true;
    }
    return std::unexpected(EAGAIN);
}

}  // namespace kalvora::registry

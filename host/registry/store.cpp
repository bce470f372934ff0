#include "host/registry/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/kernel/paths.h"
#include "host/kernel/trace.h"
#include "host/kernel/unique_fd.h"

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
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Reads the whole file; EFBIG when it is larger than the limit.
int ReadAll(int fd, std::string& out) {
    struct stat st {};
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

// Writes `data` as `path` whole: a fresh file beside it (0600 while written, then `mode`),
// fsync, rename. The caller holds the writers' lock, so the ".tmp" name is its own; one left by a
// writer that died is removed first.
int ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
    std::string tmp = path + ".tmp";
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return errno;
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return errno;
    int err = WriteAll(fd.Get(), data);
    if (err == 0 && mode != 0600 && ::fchmod(fd.Get(), mode) != 0) err = errno;
    if (err == 0 && ::fsync(fd.Get()) != 0) err = errno;
    if (int closed = fd.Close(); err == 0) err = closed;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(tmp.c_str());
    return err;
}

// Keeps the bytes of a damaged file under the first free name of "FILE.bad", "FILE.bad.1", ...:
// created exclusively, so an earlier copy is never overwritten. `kept` receives the name.
int KeepDamaged(const std::string& path, std::string_view bytes, std::string& kept) {
    for (int n = 0; n < FileStore::kMaxBadCopies; ++n) {
        kept = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        UniqueFd fd(::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return errno;
        }
        int err = WriteAll(fd.Get(), bytes);
        if (err == 0 && ::fsync(fd.Get()) != 0) err = errno;
        if (int closed = fd.Close(); err == 0) err = closed;
        if (err != 0) ::unlink(kept.c_str());
        return err;
    }
    return EEXIST;  // every name taken: the damaged file stays where it is
}

// Keeps a file too large to read (FILE itself, locked) under the first free name of "FILE.bad",
// "FILE.bad.1", ... as a second name of the same file: nothing is copied, and FILE stays in place
// until the new one is renamed over it.
int KeepOversized(const std::string& path, std::string& kept) {
    for (int n = 0; n < FileStore::kMaxBadCopies; ++n) {
        kept = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (::link(path.c_str(), kept.c_str()) == 0) return 0;
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// The file a write replaces: the path itself, or the target of a symbolic link there, so that a
// linked registry is updated where it lives. A link to nothing is refused (ENOENT): writing would
// create a file wherever the link points.
std::expected<std::string, int> WriteTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        const int err = errno;
        trace::Line("registry %s: the symbolic link leads nowhere (%s)", path.c_str(), std::strerror(err));
        return std::unexpected(err);
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

void TraceRefused(const std::string& path, int err) {
    if (err == EISDIR || err == ENXIO) {
        struct stat st {};
        const char* what = ::stat(path.c_str(), &st) == 0 ? kernel::FileTypeName(st.st_mode) : "not a regular file";
        trace::Line("registry %s refused: it is %s, not a regular file", path.c_str(), what);
    } else if (err != ENOENT) {
        trace::Line("registry %s refused: %s", path.c_str(), std::strerror(err));
    }
}

int SyncFolder(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno;
    if (::fsync(fd.Get()) != 0 && errno != EINVAL) return errno;
    return 0;
}

}  // namespace

std::expected<Snapshot, int> FileStore::Load() const {
    // O_NONBLOCK (in OpenRegularFile): a FIFO in the file's place must not hold the program.
    auto opened = kernel::OpenRegularFile(path_, O_RDONLY, 0);
    if (!opened) {
        if (opened.error() == ENOENT) return Snapshot{};
        TraceRefused(path_, opened.error());
        return std::unexpected(opened.error());
    }
    UniqueFd fd(*opened);
    std::string bytes;
    int err = ReadAll(fd.Get(), bytes);
    if (err == EFBIG) return Snapshot{Document{}, true};
    if (err != 0) return std::unexpected(err);
    ParseOutcome parsed = Parse(bytes);
    if (!parsed.document) return Snapshot{Document{}, true};
    return Snapshot{std::move(*parsed.document), false};
}

std::expected<bool, int> FileStore::Update(const std::function<bool(Document&)>& change, Damaged damaged) const {
    auto target = WriteTarget(path_);
    if (!target) return std::unexpected(target.error());
    const std::string& file = *target;
    const std::string dir = Folder(file);
    if (int err = MakeFolders(dir)) return std::unexpected(err);
    // Each round locks the inode the path names; when a writer replaced it meanwhile, lock anew.
    // Writers replace the file in microseconds, so the bound is never reached in practice.
    for (int round = 0; round < 10000; ++round) {
        auto opened = kernel::OpenRegularFile(file, O_RDONLY | O_CREAT | O_NOFOLLOW, 0600);
        if (!opened) {
            TraceRefused(file, opened.error());
            return std::unexpected(opened.error());
        }
        UniqueFd fd(*opened);
        while (::flock(fd.Get(), LOCK_EX) != 0)
            if (errno != EINTR) return std::unexpected(errno);
        struct stat locked {
        }, named{};
        if (::fstat(fd.Get(), &locked) != 0) return std::unexpected(errno);
        if (::stat(file.c_str(), &named) != 0 || named.st_ino != locked.st_ino || named.st_dev != locked.st_dev)
            continue;

        std::string bytes;
        // A file too large to read is damaged too: never read into memory, kept under another
        // name when a value replaces it.
        const int readErr = ReadAll(fd.Get(), bytes);
        if (readErr != 0 && readErr != EFBIG) return std::unexpected(readErr);
        const bool oversized = readErr == EFBIG;
        ParseOutcome parsed = oversized ? ParseOutcome{} : Parse(bytes);
        const bool isDamaged = oversized || !parsed.document;
        // A damaged file is rewritten only for a value the user stores, never for opening a key.
        if (isDamaged && damaged == Damaged::kKeep) return false;
        Document document = isDamaged ? Document{} : std::move(*parsed.document);
        if (!change(document)) return false;

        // The file's mode is kept. One its owner may not write (0400) is refused as it is.
        const mode_t mode = locked.st_mode & 07777;
        if (!(mode & S_IWUSR)) {
            trace::Line("registry %s is read-only (mode %04o): not written", file.c_str(), static_cast<unsigned>(mode));
            return std::unexpected(EACCES);
        }
        if (isDamaged) {
            // The damaged bytes are kept before anything replaces them; FILE itself stays in
            // place until the rename below, so no reader or writer ever finds it missing.
            std::string kept;
            if (oversized) {
                if (int err = KeepOversized(file, kept)) return std::unexpected(err);
                trace::Line("registry damaged file %s (over %zu bytes) kept as %s", file.c_str(), kMaxFileSize,
                            kept.c_str());
            } else {
                if (int err = KeepDamaged(file, bytes, kept)) return std::unexpected(err);
                trace::Line("registry damaged file %s (line %zu: %s) kept as %s", file.c_str(), parsed.error.line,
                            parsed.error.reason.c_str(), kept.c_str());
            }
        }
        if (int err = ReplaceFile(file, Serialize(document), mode)) return std::unexpected(err);
        if (int err = SyncFolder(dir)) return std::unexpected(err);
        return true;
    }
    return std::unexpected(EAGAIN);
}

}  // namespace kalvora::registry

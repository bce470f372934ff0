// The registry file on disk: crash-safe, shared between processes.
//
// Readers take no lock: every write replaces the file whole by rename(2), so a reader sees the old
// document or the new one, never a mixture. Writers serialise on flock(2) of the file itself and
// re-check after locking that the path still names the inode they locked (a writer that waited
// may have locked a file that has since been replaced). A write is read, change, write to
// "FILE.tmp" in the same folder, fsync, rename over FILE, fsync of the folder. The new file keeps
// the old one's mode (0600 for a new file); a file its owner may not write (0400) is not written
// (EACCES). Where FILE is a symbolic link, its target is the file replaced, in the target's
// folder; a link that leads nowhere is not written (ENOENT).
//
// Only regular files are read or written: a FIFO, a device or a folder in the file's place is
// refused (ENXIO, EISDIR) without blocking.
//
// A file that does not parse (damaged, cut short) reads as an empty registry. It is rewritten
// only when a value is stored (not when a key is merely opened), and its bytes are first kept as
// "FILE.bad", or "FILE.bad.1", "FILE.bad.2", ... when that is taken: no copy is overwritten. A
// file larger than kMaxFileSize is damaged too, never read into memory; it is kept under that
// name as a second link to it.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "host/registry/reg_format.h"

namespace kalvora::registry {

struct Snapshot {
    Document document;     // empty when the file is missing or damaged
    bool damaged = false;  // the file exists but is not a registry document
};

class FileStore {
public:
    explicit FileStore(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }

    // The file as it is now. A missing file is an empty document; errors are errno values of a file
    // that exists but cannot be read.
    std::expected<Snapshot, int> Load() const;

    // Read-modify-write under the lock. `change` edits the current document (an empty one when the
    // file is missing or damaged) and returns whether there is anything to write. Returns whether
    // a write took place, or the errno of the step that failed (the file is unchanged then).
    // With Damaged::kKeep a damaged file is left as it is and nothing is written (false).
    enum class Damaged { kReplace, kKeep };
    std::expected<bool, int> Update(const std::function<bool(Document&)>& change,
                                    Damaged damaged = Damaged::kReplace) const;

    // Files larger than this are taken as damaged rather than read into memory.
    static constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;
    // Copies of damaged files kept beside the file, at most.
    static constexpr int kMaxBadCopies = 1000;

private:
    std::string path_;
};

}  // namespace kalvora::registry

// The registry file on disk: crash-safe, shared between processes.
//
// Readers take no lock: every write replaces the file whole by rename(2), so a reader sees the old
// document or the new one, never a mixture. Writers serialise on flock(2) of the file itself and
// re-check after locking that the path still names the inode they locked (a writer that waited
// may have locked a file that has since been replaced). A write is read, change, write to
// "FILE.tmp" in the same folder (0600), fsync, rename over FILE, fsync of the folder.
//
// A file that does not parse (damaged, cut short) reads as an empty registry; the next write
// first moves it to "FILE.bad", so nothing in it is lost and the new file is whole.
#pragma once

#include "host/registry/reg_format.h"

#include <expected>
#include <functional>
#include <string>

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
    std::expected<bool, int> Update(const std::function<bool(Document&)>& change) const;

    // Files larger than this are taken as damaged rather than read into memory.
    static constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

private:
    std::string path_;
};

}  // namespace kalvora::registry

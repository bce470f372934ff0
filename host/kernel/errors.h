// The system error code for an errno of a failed Linux call, as the platform calls report it
// through their last error: the one map of the host (kernel, registry, network). Descriptors
// exhausted (EMFILE, ENFILE) are ERROR_TOO_MANY_OPEN_FILES (4), memory or buffers exhausted
// ERROR_NOT_ENOUGH_MEMORY (8), a refusal of rights ERROR_ACCESS_DENIED (5).
//
// A call whose errno means something more precise in its place (clock_settime's EPERM is a
// missing privilege, chrony's EAGAIN a daemon to try again) names those rows and falls back on the map.
#pragma once

#include <cerrno>
#include <span>

#include "host/api/types.h"

namespace kalvora::kernel {

inline DWORD ErrorFromErrno(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:  // a folder where a file belongs
    case ENXIO:   // a FIFO, socket or device where a file belongs
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM:
    case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    default: return ERROR_GEN_FAILURE;
    }
}

// One errno given another meaning by the call that reports it.
struct ErrnoRow {
    int err;
    DWORD error;
};

// The row of `rows` for `err`, else the house map.
inline DWORD ErrorFromErrno(int err, std::span<const ErrnoRow> rows) {
    for (const ErrnoRow& row : rows)
        if (row.err == err) return row.error;
    return ErrorFromErrno(err);
}

}  // namespace kalvora::kernel

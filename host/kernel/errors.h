// The system error code for an errno of a failed Linux call, as the platform calls report it
// through their last error: the one map of the host (kernel, registry, network). Descriptors
// exhausted (EMFILE, ENFILE) are ERROR_TOO_MANY_OPEN_FILES (4), memory or buffers exhausted
// ERROR_NOT_ENOUGH_MEMORY (8), a refusal of rights ERROR_ACCESS_DENIED (5).
#pragma once

#include <cerrno>

#include "host/api/types.h"

namespace kalvora::kernel {

inline DWORD ErrorFromErrno(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
    case ENOBUFS:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

}  // namespace kalvora::kernel

// The system error code for an errno of a failed Linux call, as the platform calls report it
// through their last error.
#pragma once

#include <cerrno>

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
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return ERROR_NOT_ENOUGH_MEMORY;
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

// The process's table of kernel handles. A HANDLE is a small number (never a pointer), so a
// stale or forged handle is looked up and refused instead of being dereferenced. Any host service
// that hands out HANDLEs closed by CloseHandle puts its object here.
#pragma once

#include <memory>

#include "host/api/types.h"

namespace kalvora::kernel {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// Takes ownership; returns the new handle (never null or INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::unique_ptr<KernelObject> object);
// The object behind a live handle, or null. Valid until the handle is closed.
KernelObject* LookupHandle(HANDLE handle);
// Destroys the object; false for a handle that is not open.
bool CloseKernelHandle(HANDLE handle);

}  // namespace kalvora::kernel

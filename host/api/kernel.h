// Kernel services: named mutexes, handles, last error, pauses, code pages, clock, device control.
#pragma once

#include "host/api/types.h"

struct SECURITY_ATTRIBUTES;

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);
BOOL CloseHandle(HANDLE handle);
DWORD GetLastError();
void SetLastError(DWORD error);
void Sleep(DWORD milliseconds);
DWORD GetTickCount();

#define CP_ACP 0
#define CP_UTF8 65001
// Converts narrow text of a code page (1250 and 65001 are known) to UTF-16. With cbMultiByte -1 the
// terminator is converted too. Returns the UTF-16 units written (or needed, when wideMax is 0).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide, int wideMax);

// The device clock, in UTC. SetSystemTime returns nonzero on success; on failure the last error is
// ERROR_PRIVILEGE_NOT_HELD (no right to set the clock) or ERROR_INVALID_PARAMETER (no valid time).
BOOL SetSystemTime(const SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);

// Device control of the hardware layer.
#define IOCTL_HAL_GET_DEVICEID 0x01010054
BOOL KernelIoControl(DWORD ioControlCode, LPVOID inBuf, DWORD inBufSize, LPVOID outBuf, DWORD outBufSize,
                     LPDWORD bytesReturned);

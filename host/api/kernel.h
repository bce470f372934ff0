// Kernel services: named mutexes, handles, last error, pauses, code pages, clock, device control.
#pragma once

#include "host/api/types.h"

struct SECURITY_ATTRIBUTES;

// A named mutex is shared by all processes of this user. After a successful call GetLastError is
// ERROR_ALREADY_EXISTS when another handle (of any process) already holds the name, else 0. The
// mutex only marks its holder: it cannot be waited on, and initialOwner has no effect.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);
// Closes this process's handle; FALSE with ERROR_INVALID_HANDLE for one that is not open.
BOOL CloseHandle(HANDLE handle);
// The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);
// Pauses the thread; the screen is kept up to date meanwhile (and shows pauses of 200 ms or more).
void Sleep(DWORD milliseconds);
// Milliseconds of a monotonic clock, wrapping at 2^32.
DWORD GetTickCount();

#define CP_ACP 0
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
// Converts narrow text of a code page (1250 and 65001 are known) to UTF-16. With cbMultiByte -1 the
// terminator is converted too. Returns the UTF-16 units written (or needed, when wideMax is 0);
// 0 with ERROR_INSUFFICIENT_BUFFER when they do not fit (the buffer then holds what fitted, and is
// terminated when cbMultiByte is -1). Undefined bytes and ill-formed UTF-8 become U+FFFD, or fail
// with ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide, int wideMax);

// The device clock, in UTC. SetSystemTime returns nonzero on success; on failure the last error is
// ERROR_PRIVILEGE_NOT_HELD (no right to set the clock) or ERROR_INVALID_PARAMETER (no valid time).
BOOL SetSystemTime(const SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);

// Device control of the hardware layer.
#define IOCTL_HAL_GET_DEVICEID 0x01010054
BOOL KernelIoControl(DWORD ioControlCode, LPVOID inBuf, DWORD inBufSize, LPVOID outBuf, DWORD outBufSize,
                     LPDWORD bytesReturned);

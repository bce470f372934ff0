// The registry of the current user.
#pragma once

#include "host/api/types.h"

typedef DWORD REGSAM;
struct SECURITY_ATTRIBUTES;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L
#define REG_OPTION_VOLATILE 0x00000001L
#define KEY_ALL_ACCESS 0xF003F
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006

// HKEY_CURRENT_USER is kept in a file (see host/registry); the other predefined roots are not
// backed and give ERROR_ACCESS_DENIED, a handle that is not open gives ERROR_INVALID_HANDLE. Key
// paths and value names compare without regard to case; a null or empty value name is the key's
// default value. Results are ERROR_SUCCESS or a system error code.
//
// RegCreateKeyExW opens `subKey` below `key`, creating it and its missing parents; `disposition`
// (optional) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. ERROR_INVALID_PARAMETER for
// a null `result`, nonzero `reserved`, or a path with an empty, over-long (255) or control-character
// element.
//
// RegQueryValueExW: ERROR_FILE_NOT_FOUND for a missing value, nothing written. With `data`, the
// value's bytes are copied when they fit in *dataSize; when they do not, the result is
// ERROR_MORE_DATA, nothing is written to `data`, and *dataSize receives the size needed. A null
// `data` with a `dataSize` asks for the size only. *type (optional) receives the value's type
// whenever the value exists. No terminator is added to string values.
//
// RegSetValueExW creates or replaces the value with `dataSize` bytes of `data` and the given type.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                     SECURITY_ATTRIBUTES* attributes, HKEY* result, LPDWORD disposition);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegCloseKey(HKEY key);

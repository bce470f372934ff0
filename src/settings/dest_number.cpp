#include "src/settings/dest_number.h"

#include <string.h>

#include "host/api/registry.h"

// Opens HKEY_CURRENT_USER\Software\Kalvora, creating it when it is missing; NULL on failure.
static HKEY OpenDestNumberKey() {
    HKEY hKey = NULL;
    DWORD disposition = 0;  // not used: a new key and an existing one are read alike
    LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, DEST_NUMBER_KEY, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  NULL, &hKey, &disposition);
    return result == ERROR_SUCCESS ? hKey : NULL;
}

int ReadDestNumber(WCHAR* buffer, DWORD size) {
    HKEY hKey = OpenDestNumberKey();
    if (hKey == NULL) return 0;

    DWORD type = 0;  // not examined: a string value reads as its characters, like the binary form
    DWORD cb = size;
    // A value that does not fit gives ERROR_MORE_DATA and writes nothing: a number cut short would
    // be a wrong number, so it reads as empty and the callers treat it as not yet stored.
    LONG result = RegQueryValueExW(hKey, DEST_NUMBER_VALUE, NULL, &type, (LPBYTE)buffer, &cb);
    if (result == ERROR_SUCCESS) {
        // The value fitted; it must also leave a terminated string. The bytes after it are the
        // caller's zero fill, so only a value that fills the buffer to its end can lack one.
        DWORD chars = (size + 1) / 2;
        DWORD i;
        for (i = 0; i < chars && buffer[i] != 0; i++) {
        }
        if (i == chars) memset(buffer, 0, cb);  // back to the caller's fill: an empty number
    }
    RegCloseKey(hKey);
    return 0;
}

int WriteDestNumber(const WCHAR* valueName, const WCHAR* number) {
    HKEY hKey = OpenDestNumberKey();
    if (hKey == NULL) return 0;

    DWORD n = 0;
    while (number[n] != 0)
        n++;
    // The characters in memory are UTF-16 little-endian, so the first 2n+1 bytes are the n
    // characters and the low byte of the terminator.
    RegSetValueExW(hKey, valueName, 0, REG_BINARY, (const BYTE*)number, 2 * n + 1);  // result not examined
    RegCloseKey(hKey);
    return 0;
}

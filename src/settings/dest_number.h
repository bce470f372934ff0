// The destination number: the telephone number the time update by SMS sends its message to,
// kept as the value "DestPhoneNumber" (REG_BINARY) under HKEY_CURRENT_USER\Software\Kalvora.
// Its bytes are the number's UTF-16 characters and the low byte of the terminating zero: 2n+1
// bytes for n characters ("+12" is 2B 00 31 00 32 00 00, the empty number the single byte 00).
#pragma once

#include "host/api/types.h"

#define DEST_NUMBER_KEY u"Software\\Kalvora"
#define DEST_NUMBER_VALUE u"DestPhoneNumber"
// The number buffers of the callers, in characters.
#define DEST_NUMBER_CHARS 255

// Reads the stored number into `buffer`, which the caller has zero-filled; `size` is the number of
// bytes the read may fill. The buffer is changed only when the whole value fits in `size` bytes
// and ends up terminated within the buffer's (size + 1) / 2 characters; otherwise (no key, no
// value, a value too large, a key that cannot be opened) it is left as the caller filled it, so
// the number reads as empty. Returns 0.
int ReadDestNumber(WCHAR* buffer, DWORD size);

// Stores the zero-terminated `number` as the value `valueName` in the 2n+1 byte form. When the key
// cannot be created nothing is stored and nothing is reported. Returns 0.
int WriteDestNumber(const WCHAR* valueName, const WCHAR* number);

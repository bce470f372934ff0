// The runtime's wide formatted print. Conversions: %s (wide string; a null one prints "(null)"),
// %c (wide character), %d %i %u %x %X, %%; flags 0 and -, a width and a precision (digits or *);
// length letters h, hh, l, ll and I64 on the numeric ones, where l is the platform's 32-bit long
// (64-bit values take ll or I64). Anything else after % is copied as it stands and reads no
// argument; there is no %n.
// Writes at most count units including the terminator; a longer result is cut at the buffer
// (always terminated when count > 0, nothing written when it is 0). Returns the units written
// without the terminator, or -1 when the text was cut (the cut text may still be used).
#pragma once

#include <cstdarg>

#include "host/api/types.h"

int WideVFormat(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int WideFormat(WCHAR* buffer, size_t count, const WCHAR* format, ...);

// Length of a terminated wide string.
size_t WideLength(const WCHAR* text);

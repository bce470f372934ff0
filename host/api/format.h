// The runtime's wide formatted print. Conversions: %s (wide string), %d, %x, %02X, %%; a width
// with optional 0 flag and the l/h length letters are accepted on the numeric ones.
// Writes at most count units including the terminator; a longer result is cut at the buffer
// (always terminated when count > 0). Returns the units written without the terminator, or -1
// when the text was cut.
#pragma once

#include <cstdarg>

#include "host/api/types.h"

int WideVFormat(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int WideFormat(WCHAR* buffer, size_t count, const WCHAR* format, ...);

// Length of a terminated wide string.
size_t WideLength(const WCHAR* text);

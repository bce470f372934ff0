// The bounded wide formatter. One pass over the format: literal runs are copied in blocks,
// conversions are rendered into a small local buffer and then copied with padding. Every write
// goes through Out, which never stores past the last unit reserved for the terminator.
//
// Conversions: %s (wide string; null prints "(null)"), %c (wide character), %d %i (signed),
// %u (unsigned), %x %X (hexadecimal), %%. Flags '0' and '-', a width (digits or '*'), a precision
// ('.' digits or '.*': minimum digits for numbers, maximum units for %s). Length letters: h, hh,
// l, ll, and I64. As on the platform, "l" is the 32-bit long; 64-bit values need "ll" or "I64".
// Anything else after '%' is copied as it stands and consumes no argument, so an unexpected
// format can never read an argument of the wrong type; there is no %n.
#include "host/api/format.h"

#include <cstdint>
#include <cstring>

namespace {

struct Out {
    WCHAR* at;
    WCHAR* end;  // last unit of the buffer: reserved for the terminator
    bool cut = false;

    void Put(WCHAR c) {
        if (at < end) {
            *at++ = c;
        } else {
            cut = true;
        }
    }
    void Put(const WCHAR* text, size_t n) {
        size_t room = static_cast<size_t>(end - at);
        if (n > room) {
            n = room;
            cut = true;
        }
        std::memcpy(at, text, n * sizeof(WCHAR));
        at += n;
    }
    void Fill(WCHAR c, size_t n) {
        size_t room = static_cast<size_t>(end - at);
        if (n > room) {
            n = room;
            cut = true;
        }
        for (size_t i = 0; i < n; ++i)
            at[i] = c;
        at += n;
    }
};

enum class Length { kInt, kChar, kShort, kLongLong };

constexpr char16_t kNull[] = u"(null)";
constexpr char16_t kLowerHex[] = u"0123456789abcdef";
constexpr char16_t kUpperHex[] = u"0123456789ABCDEF";

// Widths and precisions saturate instead of wrapping; padding beyond the buffer is cut anyway.
size_t Accumulate(size_t value, WCHAR digit) {
    constexpr size_t kMax = 1u << 30;
    value = value * 10 + static_cast<size_t>(digit - u'0');
    return value > kMax ? kMax : value;
}

// Writes the digits of value backwards ending at `end`; returns the first digit.
WCHAR* Digits(uint64_t value, unsigned base, const char16_t* alphabet, WCHAR* end) {
    WCHAR* p = end;
    if (base == 16) {
        do {
            *--p = alphabet[value & 0xF];
            value >>= 4;
        } while (value);
    } else {
        do {
            *--p = static_cast<WCHAR>(u'0' + value % 10);
            value /= 10;
        } while (value);
    }
    return p;
}

}  // namespace

int WideVFormat(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
    if (!buffer || count == 0) return -1;
    Out out{buffer, buffer + (count - 1)};
    if (!format) {
        *buffer = 0;
        return -1;
    }
    const WCHAR* f = format;
    while (*f && !out.cut) {
        if (*f != u'%') {
            const WCHAR* run = f;
            while (*f && *f != u'%')
                ++f;
            out.Put(run, static_cast<size_t>(f - run));
            continue;
        }
        const WCHAR* start = f++;  // at the '%'
        bool left = false, zero = false;
        for (;; ++f) {
            if (*f == u'-') {
                left = true;
            } else if (*f == u'0') {
                zero = true;
            } else {
                break;
            }
        }
        size_t width = 0;
        if (*f == u'*') {
            int w = va_arg(args, int);
            if (w < 0) {
                left = true;
                width = static_cast<size_t>(-static_cast<int64_t>(w));
            } else {
                width = static_cast<size_t>(w);
            }
            ++f;
        } else {
            while (*f >= u'0' && *f <= u'9')
                width = Accumulate(width, *f++);
        }
        bool hasPrecision = false;
        size_t precision = 0;
        if (*f == u'.') {
            hasPrecision = true;
            ++f;
            if (*f == u'*') {
                int p = va_arg(args, int);
                if (p < 0) {
                    hasPrecision = false;
                } else {
                    precision = static_cast<size_t>(p);
                }
                ++f;
            } else {
                while (*f >= u'0' && *f <= u'9')
                    precision = Accumulate(precision, *f++);
            }
        }
        Length length = Length::kInt;
        if (*f == u'h') {
            ++f;
            length = Length::kShort;
            if (*f == u'h') {
                ++f;
                length = Length::kChar;
            }
        } else if (*f == u'l') {
            ++f;
            if (*f == u'l') {
                ++f;
                length = Length::kLongLong;
            }
        } else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') {
            f += 3;
            length = Length::kLongLong;
        }

        WCHAR digits[24];
        WCHAR* const digitsEnd = digits + 24;
        const WCHAR* body = nullptr;
        size_t bodyLength = 0;
        WCHAR sign = 0;
        bool numeric = false;
        switch (*f) {
        case u'%':
            out.Put(u'%');
            ++f;
            continue;
        case u's': {
            const WCHAR* s = va_arg(args, const WCHAR*);
            if (!s) s = kNull;
            size_t n = 0;
            if (hasPrecision) {
                while (n < precision && s[n])
                    ++n;
            } else {
                while (s[n])
                    ++n;
            }
            body = s;
            bodyLength = n;
            zero = false;
            break;
        }
        case u'c': {
            digits[0] = static_cast<WCHAR>(va_arg(args, int));
            body = digits;
            bodyLength = 1;
            zero = false;
            break;
        }
        case u'd':
        case u'i': {
            int64_t v;
            switch (length) {
            case Length::kLongLong: v = va_arg(args, long long); break;
            case Length::kShort: v = static_cast<short>(va_arg(args, int)); break;
            case Length::kChar: v = static_cast<signed char>(va_arg(args, int)); break;
            default: v = va_arg(args, int); break;
            }
            uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            if (v < 0) sign = u'-';
            body = Digits(magnitude, 10, kLowerHex, digitsEnd);
            numeric = true;
            break;
        }
        case u'u':
        case u'x':
        case u'X': {
            uint64_t v;
            switch (length) {
            case Length::kLongLong: v = va_arg(args, unsigned long long); break;
            case Length::kShort: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
            case Length::kChar: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
            default: v = va_arg(args, unsigned); break;
            }
            unsigned base = *f == u'u' ? 10 : 16;
            body = Digits(v, base, *f == u'X' ? kUpperHex : kLowerHex, digitsEnd);
            numeric = true;
            break;
        }
        default:
            // Not a conversion of ours: copy it as it stands (up to the letter, if any).
            if (*f) ++f;
            out.Put(start, static_cast<size_t>(f - start));
            continue;
        }
        ++f;
        if (numeric) {
            bodyLength = static_cast<size_t>(digitsEnd - body);
            // A precision of 0 with the value 0 prints no digits, as in C.
            if (hasPrecision && precision == 0 && bodyLength == 1 && body[0] == u'0') bodyLength = 0;
            if (hasPrecision) zero = false;
        }
        size_t leadingZeros = numeric && hasPrecision && precision > bodyLength ? precision - bodyLength : 0;
        size_t used = bodyLength + leadingZeros + (sign ? 1 : 0);
        size_t pad = width > used ? width - used : 0;
        if (zero && !left && numeric) {
            leadingZeros += pad;
            pad = 0;
        }
        if (!left) out.Fill(u' ', pad);
        if (sign) out.Put(sign);
        out.Fill(u'0', leadingZeros);
        out.Put(body, bodyLength);
        if (left) out.Fill(u' ', pad);
    }
    *out.at = 0;
    if (out.cut) return -1;
    return static_cast<int>(out.at - buffer);
}

int WideFormat(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int n = WideVFormat(buffer, count, format, args);
    va_end(args);
    return n;
}

size_t WideLength(const WCHAR* text) {
    if (!text) return 0;
    const WCHAR* p = text;
    while (*p)
        ++p;
    return static_cast<size_t>(p - text);
}

// Narrow text to UTF-16: code page 1250 (Central European, also the ANSI code page here) and
// UTF-8.
//
// Code page 1250 leaves five bytes undefined: 0x81, 0x83, 0x88, 0x90 and 0x98. They become
// U+FFFD, not the C1 control characters of the same value: narrow text reaches the screen from
// outside (modem answers, host names), and a C1 control such as U+0090 or U+009B can act as a
// terminal escape. With MB_ERR_INVALID_CHARS they fail the call instead.
//
// UTF-8: each maximal ill-formed subsequence (overlong forms, surrogates, values beyond U+10FFFF,
// cut sequences) becomes one U+FFFD, or fails the call with MB_ERR_INVALID_CHARS.
//
// A buffer too small gives 0 and ERROR_INSUFFICIENT_BUFFER, as on the platform. The buffer then
// holds the text that fitted (never half a surrogate pair) and, when the caller asked for the
// terminator to be converted (cbMultiByte -1), is terminated in its last unit, so a caller that
// ignores the result still gets a terminated, shortened text instead of reading past the end.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/api/kernel.h"
#include "host/kernel/utf.h"

namespace {

constexpr char16_t kUndefined = 0xFFFD;

// Bytes 0x80 to 0xFF of code page 1250; 0x00 to 0x7F are ASCII.
constexpr char16_t kCp1250High[128] = {
    0x20AC,     kUndefined, 0x201A, kUndefined, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    kUndefined, 0x2030,     0x0160, 0x2039,     0x015A, 0x0164, 0x017D, 0x0179,  // 88
    kUndefined, 0x2018,     0x2019, 0x201C,     0x201D, 0x2022, 0x2013, 0x2014,  // 90
    kUndefined, 0x2122,     0x0161, 0x203A,     0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0,     0x02C7,     0x02D8, 0x0141,     0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8,     0x00A9,     0x015E, 0x00AB,     0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0,     0x00B1,     0x02DB, 0x0142,     0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8,     0x0105,     0x015F, 0x00BB,     0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154,     0x00C1,     0x00C2, 0x0102,     0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C,     0x00C9,     0x0118, 0x00CB,     0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110,     0x0143,     0x0147, 0x00D3,     0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158,     0x016E,     0x00DA, 0x0170,     0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155,     0x00E1,     0x00E2, 0x0103,     0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D,     0x00E9,     0x0119, 0x00EB,     0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111,     0x0144,     0x0148, 0x00F3,     0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159,     0x016F,     0x00FA, 0x0171,     0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// Collects output units; counts them all, stores those that fit.
struct Sink {
    LPWSTR out;
    size_t max;  // 0: only count
    size_t count = 0;
    bool overflow = false;

    void Put(char16_t unit) {
        if (max) {
            if (count < max) {
                out[count] = unit;
            } else {
                overflow = true;
            }
        }
        ++count;
    }
    void PutCodePoint(char32_t cp) {
        char16_t units[2];
        const size_t n = kalvora::kernel::EncodeUtf16(cp, units);
        // Never store the first half of a pair without its second.
        if (max && count + n > max) {
            overflow = true;
            count += n;
            return;
        }
        for (size_t k = 0; k < n; ++k)
            Put(units[k]);
    }
};

// False when an undefined byte is met and `strict` is set.
bool Decode1250(const unsigned char* in, size_t n, bool strict, Sink& sink) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = in[i];
        char16_t u = b < 0x80 ? static_cast<char16_t>(b) : kCp1250High[b - 0x80];
        if (u == kUndefined && strict) return false;
        sink.Put(u);
    }
    return true;
}

bool DecodeUtf8(const unsigned char* in, size_t n, bool strict, Sink& sink) {
    const std::string_view text(reinterpret_cast<const char*>(in), n);
    for (size_t i = 0; i < n;) {
        const char32_t cp = kalvora::kernel::DecodeUtf8At(text, i);
        if (cp != kalvora::kernel::kIllFormed) {
            sink.PutCodePoint(cp);
        } else if (strict) {
            return false;
        } else {
            sink.Put(kUndefined);
        }
    }
    return true;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide, int wideMax) {
    if (!multiByte || cbMultiByte == 0 || cbMultiByte < -1 || wideMax < 0 || (wideMax > 0 && !wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~static_cast<DWORD>(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS)) != 0 ||
        (codePage == CP_UTF8 && (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const bool terminated = cbMultiByte == -1;
    size_t n = terminated ? std::strlen(multiByte) + 1 : static_cast<size_t>(cbMultiByte);
    const auto* in = reinterpret_cast<const unsigned char*>(multiByte);
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    Sink sink{wide, static_cast<size_t>(wideMax)};
    bool ok;
    switch (codePage) {
    case CP_ACP:
    case 1250: ok = Decode1250(in, n, strict, sink); break;
    case CP_UTF8: ok = DecodeUtf8(in, n, strict, sink); break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
    if (!ok) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (sink.overflow || sink.count > static_cast<size_t>(INT32_MAX)) {
        if (terminated && wideMax > 0) {
            size_t last = static_cast<size_t>(wideMax) - 1;
            // Do not leave a lone high surrogate before the terminator.
            if (last > 0 && kalvora::kernel::IsHighSurrogate(wide[last - 1])) --last;
            wide[last] = 0;
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(sink.count);
}

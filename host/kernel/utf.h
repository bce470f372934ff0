// UTF-8 and UTF-16: the one codec of the host and the tools. Header only, so that the pure parsers
// (the registry file format, fuzz targets) use it without linking the kernel.
//
// Decoding follows one rule everywhere: an ill-formed UTF-8 sequence (overlong form, surrogate,
// value beyond U+10FFFF, cut or broken sequence) is its maximal subpart, the lead byte and the
// continuation bytes valid so far; an unpaired UTF-16 surrogate is one unit. The lossy forms
// (ToUtf8, FromUtf8, for the host's own text: traces, scripts, screen dumps, the log mirror) put
// one U+FFFD in place of each; the strict forms (ToUtf8Strict, FromUtf8Strict, for files that must
// be refused when damaged) give nullopt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::kernel {

inline constexpr char32_t kReplacementChar = 0xFFFD;
// What the decoders return for an ill-formed sequence; no code point has this value.
inline constexpr char32_t kIllFormed = 0xFFFFFFFF;

inline bool IsSurrogate(char32_t cp) {
    return cp >= 0xD800 && cp < 0xE000;
}
// The first unit of a surrogate pair.
inline bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}

// `cp` as UTF-8 in `bytes`, and how many bytes that is; a surrogate or a value beyond U+10FFFF
// becomes U+FFFD.
inline size_t EncodeUtf8(char32_t cp, char (&bytes)[4]) {
    if (cp > 0x10FFFF || IsSurrogate(cp)) cp = kReplacementChar;
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Appends `cp` as UTF-8; a surrogate or a value beyond U+10FFFF becomes U+FFFD.
inline void AppendUtf8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, EncodeUtf8(cp, bytes));
}

// `cp` as UTF-16 in `units` (a surrogate pair above U+FFFF), and how many units that is; a
// surrogate or a value beyond U+10FFFF becomes U+FFFD.
inline size_t EncodeUtf16(char32_t cp, char16_t (&units)[2]) {
    if (cp > 0x10FFFF || IsSurrogate(cp)) cp = kReplacementChar;
    if (cp < 0x10000) {
        units[0] = static_cast<char16_t>(cp);
        return 1;
    }
    units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return 2;
}

// Appends `cp` as UTF-16 (EncodeUtf16).
inline void AppendUtf16(std::u16string& out, char32_t cp) {
    char16_t units[2];
    out.append(units, EncodeUtf16(cp, units));
}

// The code point whose UTF-8 form starts at text[i], advancing i past it; kIllFormed (i past the
// maximal subpart) for an ill-formed sequence.
inline char32_t DecodeUtf8At(std::string_view text, size_t& i) {
    const unsigned char b = static_cast<unsigned char>(text[i++]);
    if (b < 0x80) return b;
    size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;  // no overlong forms
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;  // no overlong forms
        if (b == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return kIllFormed;
    }
    for (size_t j = 1; j <= need; ++j) {
        if (i >= text.size()) return kIllFormed;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < (j == 1 ? lo : 0x80) || c > (j == 1 ? hi : 0xBF)) return kIllFormed;
        cp = (cp << 6) | (c & 0x3F);
        ++i;
    }
    return cp;
}

// True when `text` is the start of a well-formed UTF-8 sequence that lacks its last bytes (input
// read byte by byte: wait for more).
inline bool IsUtf8Prefix(std::string_view text) {
    if (text.empty()) return false;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0xC2 || lead > 0xF4) return false;
    size_t i = 0;
    // Ill-formed with every byte taken: the bytes so far fit, and the text ended.
    return DecodeUtf8At(text, i) == kIllFormed && i == text.size();
}

// The code point at text[i], advancing i past it (a surrogate pair counts as one); kIllFormed for
// an unpaired surrogate.
inline char32_t DecodeUtf16At(std::u16string_view text, size_t& i) {
    const char32_t u = text[i++];
    if (IsHighSurrogate(u) && i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000)
        return 0x10000 + ((u - 0xD800) << 10) + (text[i++] - 0xDC00);
    return IsSurrogate(u) ? kIllFormed : u;
}

// DecodeUtf16At with U+FFFD for an unpaired surrogate.
inline char32_t NextCodePoint(std::u16string_view text, size_t& i) {
    const char32_t cp = DecodeUtf16At(text, i);
    return cp == kIllFormed ? kReplacementChar : cp;
}

inline std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
        AppendUtf8(out, NextCodePoint(text, i));
    return out;
}

inline std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = DecodeUtf8At(text, i);
        AppendUtf16(out, cp == kIllFormed ? kReplacementChar : cp);
    }
    return out;
}

// UTF-16 to UTF-8; nullopt for an unpaired surrogate.
inline std::optional<std::string> ToUtf8Strict(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = DecodeUtf16At(text, i);
        if (cp == kIllFormed) return std::nullopt;
        AppendUtf8(out, cp);
    }
    return out;
}

// UTF-8 to UTF-16; nullopt for bytes that are not UTF-8.
inline std::optional<std::u16string> FromUtf8Strict(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = DecodeUtf8At(text, i);
        if (cp == kIllFormed) return std::nullopt;
        AppendUtf16(out, cp);
    }
    return out;
}

}  // namespace kalvora::kernel

// Outside text (modem answers, file contents, typed input, a bus's error text, command-line
// values) made safe to print, one rule for every output: control characters are shown as "\xNN"
// (a byte's value) or "\uNNNN" (a format character beyond U+00FF) instead of reaching a terminal,
// where ESC, CSI and the other C0 and C1 controls would move the cursor, retitle the window or
// answer back, and the bidirectional controls would show text in another order than it is.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "host/kernel/utf.h"

namespace kalvora::kernel {

// C0 (below U+0020), DEL, C1 (U+0080 to U+009F), and the format characters that reorder text or
// break lines: the Arabic letter mark, the left-to-right and right-to-left marks, the embeddings
// and overrides (U+202A to U+202E), the isolates (U+2066 to U+2069), and the line and paragraph
// separators. Tab, and line breaks where the output keeps lines, are not counted here; the
// callers decide.
inline bool IsControl(char32_t ch) {
    return ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch <= 0x9F) || ch == 0x061C || ch == 0x200E || ch == 0x200F ||
           (ch >= 0x2028 && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069);
}

// "\xNN" for a value up to 0xFF (a byte, or a control below U+0100), else "\uNNNN".
inline void AppendEscaped(std::string& out, unsigned value) {
    static constexpr char kHex[] = "0123456789abcdef";
    const int digits = value > 0xFF ? 4 : 2;
    out += value > 0xFF ? "\\u" : "\\x";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(kHex[(value >> shift) & 0xF]);
}

// Appends one code point as UTF-8, or "\xNN" for a control character. `keepBreaks` lets CR and
// LF through; tab always passes.
inline void AppendVisible(std::string& out, char32_t ch, bool keepBreaks) {
    if (ch == U'\t' || (keepBreaks && (ch == U'\r' || ch == U'\n')) || !IsControl(ch)) {
        AppendUtf8(out, ch);
        return;
    }
    AppendEscaped(out, static_cast<unsigned>(ch));
}

// UTF-8 (or any bytes) made visible: well-formed characters stay, control characters and bytes
// that are not part of a well-formed UTF-8 sequence (a lone 0x9B is CSI on an 8-bit terminal)
// become "\xNN".
inline std::string VisibleUtf8(std::string_view bytes, bool keepBreaks) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t at = i;
        const char32_t ch = DecodeUtf8At(bytes, i);
        if (ch == kIllFormed) {
            AppendEscaped(out, static_cast<unsigned char>(bytes[at]));
            i = at + 1;  // the next byte may start a well-formed sequence
            continue;
        }
        AppendVisible(out, ch, keepBreaks);
    }
    return out;
}

// For a message that quotes outside text (a script line, a command-line value, a bus's error
// text): made visible, line breaks included, and cut after `limit` bytes of the visible form with
// "..." so that a huge value is never echoed whole.
inline std::string Quoted(std::string_view bytes, size_t limit = 80) {
    std::string out = VisibleUtf8(bytes.substr(0, limit + 1), false);
    if (out.size() > limit || bytes.size() > limit + 1) {
        // Cut at a character's start: never inside a UTF-8 sequence or an escape.
        size_t cut = std::min(limit, out.size());
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        if (size_t slash = out.rfind('\\', cut); slash != std::string::npos && cut - slash < 6) cut = slash;
        out.resize(cut);
        out += "...";
    }
    return out;
}

}  // namespace kalvora::kernel

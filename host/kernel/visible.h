// Outside text (modem answers, file contents, typed input) made safe to print: control
// characters are shown as "\xNN" instead of reaching a terminal, where ESC, CSI and the other C0
// and C1 controls would move the cursor, retitle the window or answer back.
#pragma once

#include <string>
#include <string_view>

#include "host/kernel/utf.h"

namespace kalvora::kernel {

// C0 (below U+0020), DEL and C1 (U+0080 to U+009F). Tab, and line breaks where the output keeps
// lines, are not counted here; the callers decide.
inline bool IsControl(char32_t ch) {
    return ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch <= 0x9F);
}

inline void AppendEscaped(std::string& out, unsigned value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(kHex[(value >> 4) & 0xF]);
    out.push_back(kHex[value & 0xF]);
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

}  // namespace kalvora::kernel

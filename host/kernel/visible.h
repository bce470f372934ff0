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
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            AppendVisible(out, b0, keepBreaks);
            ++i;
            continue;
        }
        size_t length = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
        char32_t ch = length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        bool ok = length != 0 && i + length <= bytes.size();
        for (size_t k = 1; ok && k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            ok = (b & 0xC0) == 0x80;
            ch = (ch << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond U+10FFFF are not well-formed.
        ok = ok && !(length == 3 && ch < 0x800) && !(length == 4 && (ch < 0x10000 || ch > 0x10FFFF)) &&
             !(ch >= 0xD800 && ch <= 0xDFFF);
        if (!ok) {
            AppendEscaped(out, b0);
            ++i;
            continue;
        }
        AppendVisible(out, ch, keepBreaks);
        i += length;
    }
    return out;
}

}  // namespace kalvora::kernel

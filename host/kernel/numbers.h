// Numbers the user writes (command-line values, script lines): decimal, or hexadecimal after
// "0x" or "0X". Nothing else: no sign, no blanks, no octal (a leading 0 is still decimal, so
// "040018" is 40018), no suffix, and nothing above `max`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kalvora::kernel {

inline std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (value > (max - digit) / base) return std::nullopt;  // value * base + digit > max
        value = value * base + digit;
    }
    return value;
}

}  // namespace kalvora::kernel

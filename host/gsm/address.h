// Type-of-address octets (TS 24.008 10.5.4.7, TS 23.040 9.1.2.5) as PDUs and AT commands carry
// them: the numbering type is bits 4..6, the plan bits 0..3; bit 7 is always set on the air.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kalvora::gsm {

inline constexpr uint8_t kToaUnknown = 0x81;        // national / unknown numbering, ISDN plan (129)
inline constexpr uint8_t kToaInternational = 0x91;  // international, ISDN plan (145)
inline constexpr uint8_t kToaNational = 0xA1;       // national, ISDN plan (161)
inline constexpr uint8_t kToaAlphanumeric = 0xD0;   // GSM 7-bit text in the digits' place

// The numbering type of a type-of-address, whatever its plan (and bit 7).
constexpr bool IsInternational(unsigned type) {
    return (type & 0x70) == 0x10;
}
constexpr bool IsAlphanumeric(unsigned type) {
    return (type & 0x70) == 0x50;
}

// The type a number written by people takes: international when it starts with '+'.
constexpr uint8_t TypeOfNumber(std::string_view number) {
    return !number.empty() && number.front() == '+' ? kToaInternational : kToaUnknown;
}

// A number as people write it from its digits and type: '+' in front when the type is
// international and the digits do not start with one already.
inline std::string WrittenNumber(std::string digits, unsigned type) {
    if (IsInternational(type) && !digits.empty() && digits.front() != '+') digits.insert(0, "+");
    return digits;
}

// True for a subscriber's own number as a modem or the network reports it: digits only after an
// optional '+', as many as a real number has (a short code, a phonebook field or a count is
// never one), and, when the type is known, a type that matches the '+': international (145)
// with it, unknown (129) or national (161) without. `written` is the number as WrittenNumber
// gives it.
inline constexpr size_t kMinNumberDigits = 7;   // the shortest subscriber number with its area code
inline constexpr size_t kMaxNumberDigits = 15;  // E.164
constexpr bool PlausibleOwnNumber(std::string_view written, std::optional<unsigned> type = std::nullopt) {
    const bool plus = !written.empty() && written.front() == '+';
    std::string_view digits = plus ? written.substr(1) : written;
    if (digits.size() < kMinNumberDigits || digits.size() > kMaxNumberDigits) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    if (!type) return true;
    return plus ? *type == kToaInternational : *type == kToaUnknown || *type == kToaNational;
}

// Whether two written numbers name the same subscriber: the same digits with or without '+', or
// a national form (trunk prefix 0) and an international one ending in the same subscriber digits
// (at least seven, so that a short code never matches a long number's tail).
constexpr bool SameNumber(std::string_view a, std::string_view b) {
    if (!a.empty() && a.front() == '+') a.remove_prefix(1);
    if (!b.empty() && b.front() == '+') b.remove_prefix(1);
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    while (!a.empty() && a.front() == '0')
        a.remove_prefix(1);
    while (!b.empty() && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() > b.size()) std::swap(a, b);
    return a.size() >= kMinNumberDigits && b.ends_with(a);
}

}  // namespace kalvora::gsm

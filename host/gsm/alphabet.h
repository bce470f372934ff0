// The GSM 7-bit default alphabet and its extension table (TS 23.038 6.2.1), and the packing of
// septets into octets (TS 23.038 6.1.2.1). Pure functions over values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::gsm {

using Bytes = std::vector<uint8_t>;

// Septet values of `text` (extension characters as ESC 0x1B and their code); nullopt when a unit
// is outside both tables.
std::optional<std::vector<uint8_t>> ToGsm7(std::u16string_view text);
// True when every unit of `text` is in the GSM 7-bit default alphabet or its extension table.
bool FitsGsm7(std::u16string_view text);
// Text of septet values. An ESC followed by a code the extension table lacks reads as the
// default alphabet's character of that code, as TS 23.038 6.2.1.1 asks of a receiver; ESC ESC
// (the escape to a further table, none defined) reads as one space, and so does a lone ESC at
// the end.
std::u16string FromGsm7(std::span<const uint8_t> septets);
// Packs septets into octets, after `fillBits` zero bits (0..6) used to align after a header.
Bytes PackSeptets(std::span<const uint8_t> septets, int fillBits = 0);
// Unpacks `count` septets from `octets` after `fillBits`; stops early when the octets run out.
std::vector<uint8_t> UnpackSeptets(std::span<const uint8_t> octets, size_t count, int fillBits = 0);

}  // namespace kalvora::gsm

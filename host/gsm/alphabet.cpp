/*
 * Turns UTF-16 text into GSM septet values and back through two lookup tables, and packs those
 * septets into octets. The septet lists passed between the steps hold one value per byte: outgoing
 * text goes through ToGsm7 and then PackSeptets, incoming octets through UnpackSeptets and then
 * FromGsm7. The packed form does not show how many septets it holds, so the count has to travel
 * beside it. Nothing is kept between calls; the tables are constants.
 */
#include "host/gsm/alphabet.h"

#include <array>

namespace kalvora::gsm {
namespace {

// Position 0x1B of kGsm7 holds U+00A0 only to fill the slot; both directions handle this code
// before trusting the table.
constexpr uint8_t kEscape = 0x1B;

// Eight to a row, as the standard's table reads (row n holds 8n..8n+7).
// clang-format off
constexpr std::array<char16_t, 128> kGsm7 = {
    u'@',    u'\u00A3', u'$',     u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',  u'\u00D8', u'\u00F8', u'\r',    u'\u00C5', u'\u00E5',
    u'\u0394', u'_',    u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u'\u00A0', u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',    u'!',    u'"',    u'#',    u'\u00A4', u'%',    u'&',    u'\'',
    u'(',    u')',    u'*',    u'+',    u',',    u'-',    u'.',    u'/',
    u'0',    u'1',    u'2',    u'3',    u'4',    u'5',    u'6',    u'7',
    u'8',    u'9',    u':',    u';',    u'<',    u'=',    u'>',    u'?',
    u'\u00A1', u'A',  u'B',    u'C',    u'D',    u'E',    u'F',    u'G',
    u'H',    u'I',    u'J',    u'K',    u'L',    u'M',    u'N',    u'O',
    u'P',    u'Q',    u'R',    u'S',    u'T',    u'U',    u'V',    u'W',
    u'X',    u'Y',    u'Z',    u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',  u'b',    u'c',    u'd',    u'e',    u'f',    u'g',
    u'h',    u'i',    u'j',    u'k',    u'l',    u'm',    u'n',    u'o',
    u'p',    u'q',    u'r',    u's',    u't',    u'u',    u'v',    u'w',
    u'x',    u'y',    u'z',    u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};
// clang-format on

struct Extension {
    uint8_t code;
    char16_t unit;
};
// None of these units is in kGsm7, so a unit has one encoding at most and the order of the two
// lookups in ToGsm7 does not matter.
constexpr std::array<Extension, 10> kGsm7Extension = {{
    {0x0A, u'\f'},
    {0x14, u'^'},
    {0x28, u'{'},
    {0x29, u'}'},
    {0x2F, u'\\'},
    {0x3C, u'['},
    {0x3D, u'~'},
    {0x3E, u']'},
    {0x40, u'|'},
    {0x65, u'\u20AC'},
}};

// Without the first test a no-break space would be sent as a bare 0x1B, and the reader would take
// the next septet for an extension code.
std::optional<uint8_t> BaseCode(char16_t unit) {
    if (unit == u'\u00A0') return std::nullopt;  // position 0x1B is the escape, not a character
    for (size_t i = 0; i < kGsm7.size(); ++i)
        if (kGsm7[i] == unit) return static_cast<uint8_t>(i);
    return std::nullopt;
}

std::optional<uint8_t> ExtensionCode(char16_t unit) {
    for (const Extension& e : kGsm7Extension)
        if (e.unit == unit) return e.code;
    return std::nullopt;
}

}  // namespace

bool FitsGsm7(std::u16string_view text) {
    // Runs the real conversion, so the answer cannot disagree with ToGsm7. Empty text fits.
    return ToGsm7(text).has_value();
}

std::optional<std::vector<uint8_t>> ToGsm7(std::u16string_view text) {
    std::vector<uint8_t> out;
    // A lower bound only: an extension character takes two septets.
    out.reserve(text.size());
    // Goes unit by unit, so each half of a surrogate pair is looked up alone, is found in neither
    // table and makes the whole text fail.
    for (char16_t u : text) {
        if (auto b = BaseCode(u)) {
            out.push_back(*b);
        } else if (auto e = ExtensionCode(u)) {
            out.push_back(kEscape);
            out.push_back(*e);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::u16string FromGsm7(std::span<const uint8_t> septets) {
    std::u16string out;
    for (size_t i = 0; i < septets.size(); ++i) {
        // The mask keeps the index inside the 128 entries whatever the top bit holds.
        const uint8_t s = septets[i] & 0x7F;
        if (s != kEscape) {
            out += kGsm7[s];
            continue;
        }
        if (i + 1 == septets.size()) {  // a lone escape at the end shows as a space
            out += u' ';
            break;
        }
        // Steps over the code so that the loop does not read it again as a character. 1B 65 gives
        // the euro sign; 1B 41, which the extension table lacks, gives 'A'.
        const uint8_t code = septets[++i] & 0x7F;
        bool found = false;
        for (const Extension& e : kGsm7Extension) {
            if (e.code == code) {
                out += e.unit;
                found = true;
                break;
            }
        }
        // A code the extension table lacks shows as the default alphabet's character of that
        // code (TS 23.038 6.2.1.1); the escape code itself stands for a further extension table,
        // shown as a space until one is defined.
        if (!found) out += (code == kEscape) ? u' ' : kGsm7[code];
    }
    return out;
}

Bytes PackSeptets(std::span<const uint8_t> septets, int fillBits) {
    // Rounds up to whole octets: 7 septets are 49 bits and 8 are 56, and both take 7 octets.
    const size_t bits = static_cast<size_t>(fillBits) + septets.size() * 7;
    Bytes out((bits + 7) / 8, 0);
    size_t bit = static_cast<size_t>(fillBits);
    for (uint8_t s : septets) {
        const unsigned v = s & 0x7F;
        out[bit / 8] |= static_cast<uint8_t>(v << (bit % 8));
        // A septet that starts at bit 0 or 1 fits in its octet; from bit 2 on, its upper bits go
        // to the next one, which the size above then includes. 'h' 'i' (68 69) pack to E8 34: the
        // low bit of 69 fills the top of the first octet and the rest, 34, opens the second.
        if (bit % 8 > 1) out[bit / 8 + 1] |= static_cast<uint8_t>(v >> (8 - bit % 8));
        bit += 7;
    }
    return out;
}

// The count settles what the octets leave open: 7 septets leave 7 zero bits in the last octet,
// which would otherwise read as an eighth septet, code 0, '@'.
std::vector<uint8_t> UnpackSeptets(std::span<const uint8_t> octets, size_t count, int fillBits) {
    std::vector<uint8_t> out;
    size_t bit = static_cast<size_t>(fillBits);
    for (size_t i = 0; i < count; ++i, bit += 7) {
        const size_t o = bit / 8, shift = bit % 8;
        if (o >= octets.size()) break;
        unsigned v = octets[o] >> shift;
        if (shift > 1) {
            // A septet whose upper bits are missing is dropped, not returned with zeros in their
            // place.
            if (o + 1 >= octets.size()) break;
            v |= static_cast<unsigned>(octets[o + 1]) << (8 - shift);
        }
        out.push_back(static_cast<uint8_t>(v & 0x7F));
    }
    return out;
}

}  // namespace kalvora::gsm

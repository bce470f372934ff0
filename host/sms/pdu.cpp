/*
 * Turns SMS messages into PDU hex strings and back, for the SUBMIT, DELIVER and STATUS-REPORT
 * types. An encoder appends octets to one buffer in wire order, starting with the service-centre
 * address, and returns the hex with the length of what follows that address. A decoder turns the
 * hex into bytes and walks them once with a Reader, whose position is the only parsing state, so
 * fields must be read in exactly the order they were written. Errors travel as text in
 * std::expected. Encoders and decoders share the helpers for addresses, time stamps, septets and
 * user data, so a change to one side needs its mirror on the other.
 */
#include "host/sms/pdu.h"

#include <array>
#include <cstdio>

namespace kalvora::sms::pdu {
namespace {

// Formats into a fixed buffer, so a message is cut after 159 characters. The arguments go straight
// to snprintf: pass numbers and C strings, not std::string.
std::string Text(const char* format, auto... args) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// ---- GSM 7-bit tables (TS 23.038 6.2.1) --------------------------------------------------------

constexpr uint8_t kEscape = 0x1B;

// The index is the septet code, so the order of the entries is the encoding itself. Position 0x1B
// holds a no-break space merely as a filler for the escape code.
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

struct Extension {
    uint8_t code;
    char16_t unit;
};
// Characters reached through the escape. Each costs two septets: the euro sign is sent as 0x1B
// 0x65 and counts twice against a message's room.
constexpr std::array<Extension, 10> kGsm7Extension = {{
    {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
    {0x3C, u'['}, {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u20AC'},
}};

std::optional<uint8_t> BaseCode(char16_t unit) {
    // Without this test a no-break space would be sent as the escape and change the meaning of the
    // septet after it.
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

// ---- UTF-8 for alphanumeric addresses ---------------------------------------------------------

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // The widest form needed, as a char16_t unit ends at 0xFFFF. U+20AC gives E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (char16_t u : text) AppendUtf8(out, u);  // GSM text has no surrogates
    return out;
}

// Only the units the GSM alphabets can hold matter here (all in the BMP).
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Stands for whatever the branches below do not take, one byte at a time: a stray
        // continuation byte, a sequence cut off by the end, a four-byte lead. Neither GSM table
        // holds U+FFFD, so ToGsm7 then refuses the whole address.
        char32_t c = 0xFFFD;
        size_t n = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < text.size()) {
            c = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F);
            n = 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < text.size()) {
            c = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            n = 3;
        }
        out += static_cast<char16_t>(c);
        i += n;
    }
    return out;
}

// ---- a bounded reader over the PDU's octets ----------------------------------------------------

class Reader {
public:
    // Keeps a view, not a copy: the byte vector must outlive the reader and the spans Take hands
    // out.
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // pos_ never passes the end, because Octet and Take move it only after this test. The
    // subtraction therefore cannot wrap, and a large n cannot overflow a sum.
    bool Has(size_t n) const { return bytes_.size() - pos_ >= n; }
    size_t Left() const { return bytes_.size() - pos_; }
    std::expected<uint8_t, std::string> Octet(const char* what) {
        if (!Has(1)) return std::unexpected(Text("PDU ends before %s", what));
        return bytes_[pos_++];
    }
    std::expected<std::span<const uint8_t>, std::string> Take(size_t n, const char* what) {
        // A failed read leaves pos_ where it was; `what` names the field in the error text.
        if (!Has(n)) return std::unexpected(Text("PDU ends inside %s", what));
        auto s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// The index is the semi-octet's value, 0 to 14. Value 15 is the filler and has no character, so
// UnpackDigits must stop before looking it up.
constexpr char kSemiOctetChars[] = "0123456789*#abc";

// The inverse of kSemiOctetChars, except that capital A to C are taken too and give the same
// values as the small letters.
std::expected<uint8_t, std::string> SemiOctetValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    switch (c) {
    case '*': return 0xA;
    case '#': return 0xB;
    case 'a': case 'A': return 0xC;
    case 'b': case 'B': return 0xD;
    case 'c': case 'C': return 0xE;
    default: return std::unexpected(Text("character 0x%02X cannot be sent in a number", static_cast<unsigned char>(c)));
    }
}

// Digits of the address text (without '+') as semi-octets, low nibble first, F filled.
std::expected<Bytes, std::string> PackDigits(std::string_view digits) {
    // Starting from 0xFF leaves the unused high nibble of an odd count as the F filler. "12345"
    // becomes 21 43 F5.
    Bytes out((digits.size() + 1) / 2, 0xFF);
    for (size_t i = 0; i < digits.size(); ++i) {
        auto v = SemiOctetValue(digits[i]);
        if (!v) return std::unexpected(v.error());
        uint8_t& o = out[i / 2];
        o = (i % 2 == 0) ? static_cast<uint8_t>((o & 0xF0) | *v) : static_cast<uint8_t>((o & 0x0F) | (*v << 4));
    }
    return out;
}

// Ends at the count, at the end of the octets or at a filler, whichever comes first. Thanks to the
// filler a caller may pass twice the octet count without knowing whether the number is odd.
std::string UnpackDigits(std::span<const uint8_t> octets, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && i / 2 < octets.size(); ++i) {
        const uint8_t v = (i % 2 == 0) ? (octets[i / 2] & 0x0F) : (octets[i / 2] >> 4);
        if (v == 0xF) break;  // filler
        out += kSemiOctetChars[v];
    }
    return out;
}

// The result points into a.text, so the address must outlive it. The '+' is dropped because on the
// wire the type octet carries it.
std::string_view DigitsOf(const Address& a) {
    std::string_view t = a.text;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    return t;
}

// Bits 4 to 6 hold the type of number: 0x91 masks to 0x10, international, and 0xD0 to 0x50,
// alphanumeric.
bool IsInternational(uint8_t type) { return (type & 0x70) == 0x10; }
bool IsAlphanumeric(uint8_t type) { return (type & 0x70) == 0x50; }

// TP address (TS 23.040 9.1.2.5): length in useful semi-octets, type, semi-octets.
std::expected<void, std::string> PutTpAddress(Bytes& out, const Address& a) {
    if (IsAlphanumeric(a.type)) {
        auto septets = ToGsm7(Utf8ToUtf16(a.text));
        if (!septets) return std::unexpected("alphanumeric address outside the GSM alphabet");
        Bytes packed = PackSeptets(*septets);
        // Eleven septets are 77 bits and fill 10 octets; twelve need 11 and are refused. A
        // character from the extension table uses two of the eleven.
        if (packed.size() > 10) return std::unexpected("alphanumeric address longer than 11 characters");
        // Counts the semi-octets in use, rounded up. Five septets are 35 bits, so the length is 9;
        // GetTpAddress then takes (9 + 1) / 2 = 5 octets and gets 9 * 4 / 7 = 5 septets back.
        out.push_back(static_cast<uint8_t>((septets->size() * 7 + 3) / 4));
        out.push_back(a.type);
        out.insert(out.end(), packed.begin(), packed.end());
        return {};
    }
    std::string_view digits = DigitsOf(a);
    if (digits.size() > kMaxAddressDigits)
        return std::unexpected(Text("number has %zu digits, at most %zu fit", digits.size(), kMaxAddressDigits));
    auto packed = PackDigits(digits);
    if (!packed) return std::unexpected(packed.error());
    // The length counts digits, not octets: five digits give 5, followed by the type and three
    // octets. Nothing is appended to `out` before the number has passed its checks.
    out.push_back(static_cast<uint8_t>(digits.size()));
    out.push_back(a.type);
    out.insert(out.end(), packed->begin(), packed->end());
    return {};
}

std::expected<Address, std::string> GetTpAddress(Reader& r, const char* what) {
    auto len = r.Octet(what);
    if (!len) return std::unexpected(len.error());
    // Bounds the length before it is used to size the read. The same limit holds for alphanumeric
    // addresses, whose length is in semi-octets too.
    if (*len > kMaxAddressDigits) return std::unexpected(Text("%s longer than the field", what));
    auto type = r.Octet(what);
    if (!type) return std::unexpected(type.error());
    auto body = r.Take((*len + 1) / 2, what);
    if (!body) return std::unexpected(body.error());
    Address a;
    a.type = *type;
    if (IsAlphanumeric(*type)) {
        // The length counts the semi-octets the septets fill: floor(length * 4 / 7) septets.
        a.text = Utf16ToUtf8(FromGsm7(UnpackSeptets(*body, *len * 4 / 7)));
        return a;
    }
    a.text = (IsInternational(*type) ? "+" : "") + UnpackDigits(*body, *len);
    return a;
}

// Service-centre address (TS 24.011 8.2.5.2): length in octets (type included), 0 for none.
std::expected<void, std::string> PutScAddress(Bytes& out, const Address& a) {
    // Unlike the TP address, the length here covers octets and includes the type: eleven digits
    // pack into six octets, so the length is 7. An address without digits is written as a single
    // zero octet, with no type after it.
    std::string_view digits = DigitsOf(a);
    if (digits.empty()) {
        out.push_back(0);
        return {};
    }
    if (digits.size() > kMaxAddressDigits) return std::unexpected("service-centre number longer than the field");
    auto packed = PackDigits(digits);
    if (!packed) return std::unexpected(packed.error());
    out.push_back(static_cast<uint8_t>(1 + packed->size()));
    out.push_back(a.type);
    out.insert(out.end(), packed->begin(), packed->end());
    return {};
}

std::expected<Address, std::string> GetScAddress(Reader& r) {
    auto len = r.Octet("the service-centre address");
    if (!len) return std::unexpected(len.error());
    if (*len == 0) return Address{};
    // Eleven octets are the type and ten octets of digits, twenty digits at most. A zero length
    // has returned above, so the subtraction below cannot go negative.
    if (*len > 11) return std::unexpected("service-centre address longer than the field");
    auto type = r.Octet("the service-centre address");
    if (!type) return std::unexpected(type.error());
    auto body = r.Take(*len - 1, "the service-centre address");
    if (!body) return std::unexpected(body.error());
    Address a;
    a.type = *type;
    // The octet count does not tell an odd number from an even one, so the full count is passed
    // and the filler ends the digits.
    a.text = (IsInternational(*type) ? "+" : "") + UnpackDigits(*body, body->size() * 2);
    return a;
}

// Starts reading a PDU: the service-centre address unless the announced TPDU length says there
// is none.
std::expected<Address, std::string> Start(Reader& r, size_t total, std::optional<size_t> tpduLength) {
    // The announced length leaves out the service-centre address. When it equals the whole PDU
    // there is no room for one, and the first octet already belongs to the message; reading it as
    // an address length would shift everything after it.
    if (tpduLength && *tpduLength == total && total > 0) return Address{};
    return GetScAddress(r);
}

// ---- time stamps --------------------------------------------------------------------------------

uint8_t SwappedBcd(int v) { return static_cast<uint8_t>(((v % 10) << 4) | (v / 10 % 10)); }

// The low nibble holds the tens: 24 is sent as 0x42 and read back as 2 * 10 + 4. A nibble above 9
// is an error and not a number.
std::expected<int, std::string> FromSwappedBcd(uint8_t o, const char* what) {
    const int lo = o & 0x0F, hi = o >> 4;
    if (lo > 9 || hi > 9) return std::unexpected(Text("%s holds a non-decimal digit", what));
    return lo * 10 + hi;
}

// Appends seven octets without checking them, so the encoders call ValidTimestamp first. The
// century is dropped and GetTimestamp puts 2000 back.
void PutTimestamp(Bytes& out, const Timestamp& t) {
    out.push_back(SwappedBcd(t.year % 100));
    out.push_back(SwappedBcd(t.month));
    out.push_back(SwappedBcd(t.day));
    out.push_back(SwappedBcd(t.hour));
    out.push_back(SwappedBcd(t.minute));
    out.push_back(SwappedBcd(t.second));
    // The digits carry the size and a separate bit the sign. Five hours behind UTC is -20
    // quarters: 20 swaps to 0x02, and the sign bit makes it 0x0A.
    const int q = t.zoneQuarters < 0 ? -t.zoneQuarters : t.zoneQuarters;
    // The zone's sign is bit 3 of the octet: the high bit of the tens digit once swapped.
    out.push_back(static_cast<uint8_t>(SwappedBcd(q) | (t.zoneQuarters < 0 ? 0x08 : 0x00)));
}

bool ValidTimestamp(const Timestamp& t) {
    using namespace std::chrono;
    const year_month_day ymd{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}};
    // The date test also catches month 0 and 31 April. The zone stops at 79 because the sign takes
    // one bit of the tens digit, which leaves three bits, so 7 is the largest tens digit.
    return ymd.ok() && t.hour < 24 && t.minute < 60 && t.second < 60 && t.zoneQuarters >= -79 &&
           t.zoneQuarters <= 79;
}

std::expected<Timestamp, std::string> GetTimestamp(Reader& r, const char* what) {
    auto s = r.Take(7, what);
    if (!s) return std::unexpected(s.error());
    int f[6];
    for (int i = 0; i < 6; ++i) {
        auto v = FromSwappedBcd((*s)[i], what);
        if (!v) return std::unexpected(v.error());
        f[i] = *v;
    }
    const uint8_t z = (*s)[6];
    // The sign bit is masked out first. Left in, 0x0A would look like a non-decimal digit, and a
    // zone west of UTC would fail here.
    auto q = FromSwappedBcd(static_cast<uint8_t>(z & 0xF7), what);
    if (!q) return std::unexpected(q.error());
    // Two year digits are read as 2000 to 2099.
    Timestamp t{2000 + f[0], f[1], f[2], f[3], f[4], f[5], (z & 0x08) ? -*q : *q};
    if (!ValidTimestamp(t)) return std::unexpected(Text("%s is not a valid time", what));
    return t;
}

// ---- user data ----------------------------------------------------------------------------------

struct UserData {
    // Septets for the GSM alphabet, octets for the others. It cannot be worked out from the size
    // of `ud`: seven and eight septets both fill seven octets.
    uint8_t udl = 0;
    Bytes ud;
};

std::expected<UserData, std::string> EncodeUserData(const Coding& coding, std::u16string_view text) {
    UserData u;
    switch (coding.alphabet) {
    case Alphabet::Gsm7: {
        auto septets = ToGsm7(text);
        if (!septets) return std::unexpected("text holds a character outside the GSM 7-bit alphabet");
        // Counts septets after conversion, not characters, so text with extension characters
        // reaches the limit sooner.
        if (septets->size() > kMaxSeptets)
            return std::unexpected(Text("text needs %zu septets, one message holds %zu", septets->size(), kMaxSeptets));
        u.udl = static_cast<uint8_t>(septets->size());
        u.ud = PackSeptets(*septets);
        return u;
    }
    case Alphabet::Data8:
        if (text.size() > kMaxUserDataOctets) return std::unexpected("data longer than one message");
        // Each unit of the text stands for one octet, passed on without any character conversion.
        for (char16_t c : text) {
            if (c > 0xFF) return std::unexpected("8-bit data holds a unit above 0xFF");
            u.ud.push_back(static_cast<uint8_t>(c));
        }
        u.udl = static_cast<uint8_t>(u.ud.size());
        return u;
    case Alphabet::Ucs2:
        if (text.size() * 2 > kMaxUserDataOctets)
            return std::unexpected(Text("text has %zu UCS-2 units, one message holds 70", text.size()));
        // High octet first, as GetUserData reads it. A character outside the basic plane is two
        // units and takes four octets.
        for (char16_t c : text) {
            u.ud.push_back(static_cast<uint8_t>(c >> 8));
            u.ud.push_back(static_cast<uint8_t>(c & 0xFF));
        }
        u.udl = static_cast<uint8_t>(u.ud.size());
        return u;
    }
    return std::unexpected("unknown alphabet");
}

// Reads TP-UDL and TP-UD. With a user-data header (UDHI) the header is skipped; the text is what
// follows it.
std::expected<std::u16string, std::string> GetUserData(Reader& r, const Coding& coding, bool udhi) {
    auto udl = r.Octet("the user-data length");
    if (!udl) return std::unexpected(udl.error());
    const bool septets = coding.alphabet == Alphabet::Gsm7;
    // Checked in the unit the alphabet uses, since the same length octet means septets in one case
    // and octets in the other.
    if (septets ? *udl > kMaxSeptets : *udl > kMaxUserDataOctets)
        return std::unexpected("user-data length beyond one message");
    // Rounds up to whole octets: 160 septets are 1120 bits and take 140 octets, while 9 septets
    // take 8.
    const size_t octets = septets ? (*udl * 7 + 7) / 8 : *udl;
    auto ud = r.Take(octets, "the user data");
    if (!ud) return std::unexpected(ud.error());
    size_t skipOctets = 0;
    if (udhi) {
        if (ud->empty()) return std::unexpected("user-data header indicated but no user data");
        // The header's first octet gives the length of the rest, so the octet itself is added.
        skipOctets = 1 + (*ud)[0];
        if (skipOctets > ud->size()) return std::unexpected("user-data header longer than the user data");
    }
    std::u16string text;
    if (septets) {
        // After a header the text starts on a septet boundary counted from the start of the user
        // data. A six-octet header is 48 bits, which rounds up to 7 septets; 49 - 48 leaves one
        // fill bit to skip.
        const size_t headerSeptets = (skipOctets * 8 + 6) / 7;
        // The length counts the header's septets too. Without this test the subtraction below
        // would wrap to a huge count.
        if (headerSeptets > *udl) return std::unexpected("user-data header longer than the user data");
        const int fill = static_cast<int>(headerSeptets * 7 - skipOctets * 8);
        text = FromGsm7(UnpackSeptets(ud->subspan(skipOctets), *udl - headerSeptets, fill));
    } else if (coding.alphabet == Alphabet::Data8) {
        for (size_t i = skipOctets; i < ud->size(); ++i) text += static_cast<char16_t>((*ud)[i]);
    } else {
        // Takes whole pairs, so a single octet left at the end is dropped.
        for (size_t i = skipOctets; i + 1 < ud->size(); i += 2)
            text += static_cast<char16_t>(((*ud)[i] << 8) | (*ud)[i + 1]);
    }
    return text;
}

Coding ChooseCoding(Coding coding, bool autoAlphabet, std::u16string_view text) {
    // Replaces just the alphabet and keeps the message class. One character outside the GSM tables
    // moves the whole text to UCS-2. With autoAlphabet off the caller's choice stands, and
    // EncodeUserData reports text that does not fit it.
    if (autoAlphabet) coding.alphabet = FitsGsm7(text) ? Alphabet::Gsm7 : Alphabet::Ucs2;
    return coding;
}

std::expected<Bytes, std::string> Bytes0(std::string_view hex) {
    auto b = FromHex(hex);
    if (!b) return std::unexpected(b.error());
    // FromHex accepts an empty string and returns no bytes, so the decoders' common entry refuses
    // it here.
    if (b->empty()) return std::unexpected("empty PDU");
    return b;
}

constexpr uint8_t kMtiMask = 0x03;
constexpr uint8_t kMtiDeliver = 0x00;
constexpr uint8_t kMtiSubmit = 0x01;
constexpr uint8_t kMtiStatusReport = 0x02;
constexpr uint8_t kBitRejectDuplicates = 0x04;  // SUBMIT
constexpr uint8_t kBitMoreMessages = 0x04;      // DELIVER, STATUS-REPORT: set = no more messages
// A two-bit field. The relative format has one octet after the data coding scheme, zero has none,
// and DecodeSubmit reads seven octets for the two other values.
constexpr uint8_t kVpfMask = 0x18;
constexpr uint8_t kVpfRelative = 0x10;
constexpr uint8_t kBitStatusReport = 0x20;      // SRR / SRI / SRQ
constexpr uint8_t kBitUdhi = 0x40;

// Presence bits of the status report's optional fields. The fields follow in the order of their
// bits: protocol identifier, coding, user data.
constexpr uint8_t kPiProtocolId = 0x01;
constexpr uint8_t kPiCoding = 0x02;
constexpr uint8_t kPiUserData = 0x04;
constexpr uint8_t kPiExtension = 0x80;

}  // namespace

// ---- public -------------------------------------------------------------------------------------

std::string ToHex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

std::expected<Bytes, std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::unexpected("odd number of hex digits");
    // Takes both cases, though ToHex writes capitals; -1 marks a character that is no hex digit.
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::unexpected("non-hex character in PDU");
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

// Checks a typed number and brings it into the form UnpackDigits yields, so 'A' is stored as 'a'.
// A leading '+' sets the international type and stays in the text; without one the type stays at
// Address's default. An empty string or a lone '+' gives an address without digits, not an error.
std::expected<Address, std::string> ParseNumber(std::string_view number) {
    Address a;
    std::string_view digits = number;
    if (!digits.empty() && digits.front() == '+') {
        a.type = kToaInternational;
        digits.remove_prefix(1);
        a.text = "+";
    }
    if (digits.size() > kMaxAddressDigits)
        return std::unexpected(Text("number has %zu digits, at most %zu fit", digits.size(), kMaxAddressDigits));
    for (char c : digits) {
        auto v = SemiOctetValue(c);
        if (!v) return std::unexpected(v.error());
        a.text += kSemiOctetChars[*v];
    }
    return a;
}

std::chrono::sys_seconds ToUtc(const Timestamp& t) {
    using namespace std::chrono;
    const sys_days d{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}};
    // The stamp holds local time, so the zone is subtracted: 12:00 with +8 quarters is 10:00 UTC.
    // The date must be one that ValidTimestamp accepts, as nothing is checked here.
    return d + hours{t.hour} + minutes{t.minute} + seconds{t.second} - minutes{15 * t.zoneQuarters};
}

std::expected<Timestamp, std::string> FromUtc(std::chrono::sys_seconds utc, int zoneQuarters) {
    using namespace std::chrono;
    if (zoneQuarters < -79 || zoneQuarters > 79) return std::unexpected("zone beyond 79 quarter hours");
    const sys_seconds local = utc + minutes{15 * zoneQuarters};
    // floor goes to the earlier day even before 1970, which keeps the time of day from turning
    // negative.
    const sys_days d = floor<days>(local);
    const year_month_day ymd{d};
    const hh_mm_ss hms{local - d};
    const int y = static_cast<int>(ymd.year());
    // The range applies to the local year, because that is the one sent. 23:30 UTC on 31 December
    // 1999 with +4 quarters is 00:30 on 1 January 2000 and passes.
    if (y < 2000 || y > 2099) return std::unexpected(Text("year %d cannot be sent", y));
    return Timestamp{y,
                     static_cast<int>(static_cast<unsigned>(ymd.month())),
                     static_cast<int>(static_cast<unsigned>(ymd.day())),
                     static_cast<int>(hms.hours().count()),
                     static_cast<int>(hms.minutes().count()),
                     static_cast<int>(hms.seconds().count()),
                     zoneQuarters};
}

// Tells whether every character has a GSM code, not whether the text fits into one message;
// EncodeUserData checks the length.
bool FitsGsm7(std::u16string_view text) { return ToGsm7(text).has_value(); }

uint8_t EncodeDcs(const Coding& c) {
    uint8_t dcs = 0;
    if (c.alphabet == Alphabet::Data8) dcs |= 0x04;
    if (c.alphabet == Alphabet::Ucs2) dcs |= 0x08;
    // Bit 0x10 says that the class bits count; without it class 0 could not be told from no class.
    // UCS-2 with class 0 gives 0x18.
    if (c.messageClass) dcs |= static_cast<uint8_t>(0x10 | (*c.messageClass & 0x03));
    return dcs;
}

std::expected<Coding, std::string> DecodeDcs(uint8_t dcs) {
    Coding c;
    const uint8_t group = dcs >> 4;
    if (group <= 0x7) {  // general data coding, with or without automatic deletion
        // Comes before the alphabet is looked at, since compressed data cannot be cut into
        // characters by the functions here.
        if (dcs & 0x20) return std::unexpected("compressed text is not supported");
        switch ((dcs >> 2) & 0x03) {
        case 0: c.alphabet = Alphabet::Gsm7; break;
        case 1: c.alphabet = Alphabet::Data8; break;
        case 2: c.alphabet = Alphabet::Ucs2; break;
        default: return std::unexpected("reserved alphabet in the data coding scheme");
        }
        if (dcs & 0x10) c.messageClass = dcs & 0x03;
        return c;
    }
    // Returns Coding as it is built, so these two groups depend on its default alphabet.
    if (group == 0xC || group == 0xD) return c;  // message waiting, GSM 7-bit
    if (group == 0xE) {
        c.alphabet = Alphabet::Ucs2;
        return c;
    }
    if (group == 0xF) {
        // In this group one bit picks the alphabet and a class is present in every case: 0xF5 is
        // 8-bit data of class 1.
        c.alphabet = (dcs & 0x04) ? Alphabet::Data8 : Alphabet::Gsm7;
        c.messageClass = dcs & 0x03;
        return c;
    }
    return std::unexpected("reserved data coding group");
}

// Gives one septet per element, not yet packed; an extension character yields two. The first
// character found in neither table makes the whole conversion fail, so no text is sent with
// characters missing.
std::optional<std::vector<uint8_t>> ToGsm7(std::u16string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size());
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
        const uint8_t s = septets[i] & 0x7F;
        if (s != kEscape) {
            out += kGsm7[s];
            continue;
        }
        if (i + 1 == septets.size()) {  // a lone escape at the end shows as a space
            out += u' ';
            break;
        }
        // Consumes the code after the escape, so that the loop does not show it again as a
        // character of its own.
        const uint8_t code = septets[++i] & 0x7F;
        bool found = false;
        for (const Extension& e : kGsm7Extension) {
            if (e.code == code) {
                out += e.unit;
                found = true;
                break;
            }
        }
        // An unknown extension code shows as a space and the base character: 0x1B 0x41 reads " A".
        // A second escape gives two spaces, which keeps the table's filler out of the text.
        if (!found) {
            out += u' ';
            out += (code == kEscape) ? u' ' : kGsm7[code];
        }
    }
    return out;
}

// Places septets from the low bit upwards, after fillBits zero bits. "hi" is 0x68 0x69: the lowest
// bit of the second septet becomes the top bit of the first octet, giving E8 34.
Bytes PackSeptets(std::span<const uint8_t> septets, int fillBits) {
    const size_t bits = static_cast<size_t>(fillBits) + septets.size() * 7;
    Bytes out((bits + 7) / 8, 0);
    size_t bit = static_cast<size_t>(fillBits);
    for (uint8_t s : septets) {
        const unsigned v = s & 0x7F;
        out[bit / 8] |= static_cast<uint8_t>(v << (bit % 8));
        // A septet that starts at bit 0 or 1 ends within its octet. The test also keeps the write
        // inside the buffer when the last septet ends exactly at the final octet's edge.
        if (bit % 8 > 1) out[bit / 8 + 1] |= static_cast<uint8_t>(v >> (8 - bit % 8));
        bit += 7;
    }
    return out;
}

// The count has to come from the caller, because padding looks like data: seven septets leave
// seven zero bits in the last octet, which would read as an extra '@'. When the octets run out
// first, fewer than `count` septets are returned.
std::vector<uint8_t> UnpackSeptets(std::span<const uint8_t> octets, size_t count, int fillBits) {
    std::vector<uint8_t> out;
    size_t bit = static_cast<size_t>(fillBits);
    for (size_t i = 0; i < count; ++i, bit += 7) {
        const size_t o = bit / 8, shift = bit % 8;
        if (o >= octets.size()) break;
        unsigned v = octets[o] >> shift;
        if (shift > 1) {
            // The upper bits of this septet would lie past the end, so the incomplete septet is
            // dropped.
            if (o + 1 >= octets.size()) break;
            v |= static_cast<unsigned>(octets[o + 1]) << (8 - shift);
        }
        out.push_back(static_cast<uint8_t>(v & 0x7F));
    }
    return out;
}

// ---- SMS-SUBMIT ---------------------------------------------------------------------------------

std::expected<Encoded, std::string> EncodeSubmit(const Submit& s) {
    Bytes out;
    if (auto r = PutScAddress(out, s.smsc); !r) return std::unexpected(r.error());
    // Marks where the message proper begins. The returned length leaves out the address before it
    // and is the value the decoders take as tpduLength.
    const size_t scaLength = out.size();
    uint8_t fo = kMtiSubmit;
    if (s.rejectDuplicates) fo |= kBitRejectDuplicates;
    // Must agree with the octet written after the coding scheme below: a bit without its octet, or
    // the reverse, would shift the user data for the reader.
    if (s.relativeValidity) fo |= kVpfRelative;
    if (s.statusReportRequest) fo |= kBitStatusReport;
    out.push_back(fo);
    out.push_back(s.reference);
    if (auto r = PutTpAddress(out, s.destination); !r) return std::unexpected(r.error());
    out.push_back(s.protocolId);
    // Chosen once and used for both the coding octet and the user data, so that the two cannot
    // disagree.
    const Coding coding = ChooseCoding(s.coding, s.autoAlphabet, s.text);
    out.push_back(EncodeDcs(coding));
    if (s.relativeValidity) out.push_back(*s.relativeValidity);
    auto ud = EncodeUserData(coding, s.text);
    if (!ud) return std::unexpected(ud.error());
    out.push_back(ud->udl);
    out.insert(out.end(), ud->ud.begin(), ud->ud.end());
    return Encoded{ToHex(out), out.size() - scaLength};
}

std::expected<Submit, std::string> DecodeSubmit(std::string_view hex, std::optional<size_t> tpduLength) {
    auto bytes = Bytes0(hex);
    if (!bytes) return std::unexpected(bytes.error());
    Reader r(*bytes);
    Submit s;
    // The alphabet was read from the PDU; left on automatic, encoding the result again might pick
    // another one.
    s.autoAlphabet = false;
    auto sca = Start(r, bytes->size(), tpduLength);
    if (!sca) return std::unexpected(sca.error());
    s.smsc = *sca;
    auto fo = r.Octet("the first octet");
    if (!fo) return std::unexpected(fo.error());
    // Tested before the rest is read, since the fields after the first octet differ from type to
    // type.
    if ((*fo & kMtiMask) != kMtiSubmit) return std::unexpected("not an SMS-SUBMIT");
    s.rejectDuplicates = *fo & kBitRejectDuplicates;
    s.statusReportRequest = *fo & kBitStatusReport;
    auto mr = r.Octet("the message reference");
    if (!mr) return std::unexpected(mr.error());
    s.reference = *mr;
    auto da = GetTpAddress(r, "the destination address");
    if (!da) return std::unexpected(da.error());
    s.destination = *da;
    auto pid = r.Octet("the protocol identifier");
    if (!pid) return std::unexpected(pid.error());
    s.protocolId = *pid;
    auto dcs = r.Octet("the data coding scheme");
    if (!dcs) return std::unexpected(dcs.error());
    auto coding = DecodeDcs(*dcs);
    if (!coding) return std::unexpected(coding.error());
    s.coding = *coding;
    switch (*fo & kVpfMask) {
    case 0x00: break;
    case kVpfRelative: {
        auto vp = r.Octet("the validity period");
        if (!vp) return std::unexpected(vp.error());
        s.relativeValidity = *vp;
        break;
    }
    default:  // enhanced or absolute: seven octets, not kept
        // The octets are read just to move the reader on; without that the user-data length would
        // be taken from the middle of the validity period.
        if (auto vp = r.Take(7, "the validity period"); !vp) return std::unexpected(vp.error());
        break;
    }
    auto text = GetUserData(r, s.coding, *fo & kBitUdhi);
    if (!text) return std::unexpected(text.error());
    s.text = std::move(*text);
    return s;
}

// ---- SMS-DELIVER --------------------------------------------------------------------------------

std::expected<Encoded, std::string> EncodeDeliver(const Deliver& d) {
    Bytes out;
    if (auto r = PutScAddress(out, d.smsc); !r) return std::unexpected(r.error());
    const size_t scaLength = out.size();
    uint8_t fo = kMtiDeliver;
    // The bit on the wire has the opposite sense of the field: set means that nothing more is
    // waiting. DecodeDeliver turns it round again.
    if (!d.moreMessages) fo |= kBitMoreMessages;
    if (d.statusReportIndication) fo |= kBitStatusReport;
    out.push_back(fo);
    if (auto r = PutTpAddress(out, d.originator); !r) return std::unexpected(r.error());
    out.push_back(d.protocolId);
    const Coding coding = ChooseCoding(d.coding, d.autoAlphabet, d.text);
    out.push_back(EncodeDcs(coding));
    // PutTimestamp writes whatever it is given, so a bad time has to be stopped before it.
    if (!ValidTimestamp(d.serviceCentreTime)) return std::unexpected("service-centre time stamp is not a valid time");
    PutTimestamp(out, d.serviceCentreTime);
    auto ud = EncodeUserData(coding, d.text);
    if (!ud) return std::unexpected(ud.error());
    out.push_back(ud->udl);
    out.insert(out.end(), ud->ud.begin(), ud->ud.end());
    return Encoded{ToHex(out), out.size() - scaLength};
}

// All or nothing: a failure in any field returns an error and no partial message, unlike
// DecodeStatusReport, which keeps what it has once the status is read.
std::expected<Deliver, std::string> DecodeDeliver(std::string_view hex, std::optional<size_t> tpduLength) {
    auto bytes = Bytes0(hex);
    if (!bytes) return std::unexpected(bytes.error());
    Reader r(*bytes);
    Deliver d;
    d.autoAlphabet = false;
    auto sca = Start(r, bytes->size(), tpduLength);
    if (!sca) return std::unexpected(sca.error());
    d.smsc = *sca;
    auto fo = r.Octet("the first octet");
    if (!fo) return std::unexpected(fo.error());
    if ((*fo & kMtiMask) != kMtiDeliver) return std::unexpected("not an SMS-DELIVER");
    d.moreMessages = !(*fo & kBitMoreMessages);
    d.statusReportIndication = *fo & kBitStatusReport;
    auto oa = GetTpAddress(r, "the originating address");
    if (!oa) return std::unexpected(oa.error());
    d.originator = *oa;
    auto pid = r.Octet("the protocol identifier");
    if (!pid) return std::unexpected(pid.error());
    d.protocolId = *pid;
    auto dcs = r.Octet("the data coding scheme");
    if (!dcs) return std::unexpected(dcs.error());
    auto coding = DecodeDcs(*dcs);
    if (!coding) return std::unexpected(coding.error());
    d.coding = *coding;
    // Sits between the coding scheme and the user data, where a SUBMIT has its validity period.
    auto scts = GetTimestamp(r, "the service-centre time stamp");
    if (!scts) return std::unexpected(scts.error());
    d.serviceCentreTime = *scts;
    auto text = GetUserData(r, d.coding, *fo & kBitUdhi);
    if (!text) return std::unexpected(text.error());
    d.text = std::move(*text);
    return d;
}

// ---- SMS-STATUS-REPORT ----------------------------------------------------------------------------

std::expected<Encoded, std::string> EncodeStatusReport(const StatusReport& s) {
    Bytes out;
    if (auto r = PutScAddress(out, s.smsc); !r) return std::unexpected(r.error());
    const size_t scaLength = out.size();
    uint8_t fo = kMtiStatusReport;
    if (!s.moreMessages) fo |= kBitMoreMessages;
    if (s.statusReportQualifier) fo |= kBitStatusReport;
    out.push_back(fo);
    out.push_back(s.reference);
    if (auto r = PutTpAddress(out, s.recipient); !r) return std::unexpected(r.error());
    if (!ValidTimestamp(s.serviceCentreTime) || !ValidTimestamp(s.dischargeTime))
        return std::unexpected("time stamp is not a valid time");
    PutTimestamp(out, s.serviceCentreTime);
    PutTimestamp(out, s.dischargeTime);
    out.push_back(s.status);
    // Without an indicator the report ends at its status, and a protocol identifier, coding or
    // text set in `s` is not written.
    if (s.parameterIndicator) {
        // The three presence bits are rebuilt from the fields really set, so the indicator cannot
        // promise a field that is absent. The extension bit is cleared because a single indicator
        // octet is written; the caller's other bits pass through.
        uint8_t pi = static_cast<uint8_t>(*s.parameterIndicator & ~(kPiProtocolId | kPiCoding | kPiUserData | kPiExtension));
        if (s.protocolId) pi |= kPiProtocolId;
        if (s.coding) pi |= kPiCoding;
        if (s.text) pi |= kPiUserData;
        out.push_back(pi);
        if (s.protocolId) out.push_back(*s.protocolId);
        // Text without a coding of its own is encoded with the default Coding, which is also what
        // DecodeStatusReport assumes for it.
        const Coding coding = s.coding.value_or(Coding{});
        if (s.coding) out.push_back(EncodeDcs(coding));
        if (s.text) {
            auto ud = EncodeUserData(coding, *s.text);
            if (!ud) return std::unexpected(ud.error());
            out.push_back(ud->udl);
            out.insert(out.end(), ud->ud.begin(), ud->ud.end());
        }
    }
    return Encoded{ToHex(out), out.size() - scaLength};
}

std::expected<StatusReport, std::string> DecodeStatusReport(std::string_view hex, std::optional<size_t> tpduLength) {
    auto bytes = Bytes0(hex);
    if (!bytes) return std::unexpected(bytes.error());
    Reader r(*bytes);
    StatusReport s;
    auto sca = Start(r, bytes->size(), tpduLength);
    if (!sca) return std::unexpected(sca.error());
    s.smsc = *sca;
    auto fo = r.Octet("the first octet");
    if (!fo) return std::unexpected(fo.error());
    if ((*fo & kMtiMask) != kMtiStatusReport) return std::unexpected("not an SMS-STATUS-REPORT");
    s.moreMessages = !(*fo & kBitMoreMessages);
    s.statusReportQualifier = *fo & kBitStatusReport;
    auto mr = r.Octet("the message reference");
    if (!mr) return std::unexpected(mr.error());
    s.reference = *mr;
    auto ra = GetTpAddress(r, "the recipient address");
    if (!ra) return std::unexpected(ra.error());
    s.recipient = *ra;
    auto scts = GetTimestamp(r, "the service-centre time stamp");
    if (!scts) return std::unexpected(scts.error());
    s.serviceCentreTime = *scts;
    auto dt = GetTimestamp(r, "the discharge time");
    if (!dt) return std::unexpected(dt.error());
    s.dischargeTime = *dt;
    auto st = r.Octet("the status");
    if (!st) return std::unexpected(st.error());
    s.status = *st;
    if (r.Left() == 0) return s;  // no parameter indicator: the report ends with its status
    // The optional part: a broken or unknown tail never costs the status already read.
    auto pi = r.Octet("the parameter indicator");
    // Dereferenced without a test because at least one octet is left at this point, so the read
    // above succeeds.
    s.parameterIndicator = *pi;
    uint8_t last = *pi;
    // Follows the chain by the latest octet, while the tests below use the first one, where the
    // known presence bits are. Indicator octets that run to the end of the PDU leave the optional
    // fields unset.
    while (last & kPiExtension) {  // further indicator octets: their bits are not defined yet
        auto more = r.Octet("the parameter indicator");
        if (!more) return s;
        last = *more;
    }
    if (*pi & kPiProtocolId) {
        auto pid = r.Octet("the protocol identifier");
        if (!pid) return s;
        s.protocolId = *pid;
    }
    if (*pi & kPiCoding) {
        auto dcs = r.Octet("the data coding scheme");
        if (!dcs) return s;
        auto coding = DecodeDcs(*dcs);
        // Stops before the user data: without a known alphabet it is unclear whether the length
        // counts septets or octets.
        if (!coding) return s;
        s.coding = *coding;
    }
    if (*pi & kPiUserData) {
        auto text = GetUserData(r, s.coding.value_or(Coding{}), *fo & kBitUdhi);
        // Text that cannot be read is left unset, and the report still counts as decoded.
        if (text) s.text = std::move(*text);
    }
    return s;
}

// Looks no further than the first octet, so a known kind does not mean that decoding will succeed.
// Bad hex, an empty string or a broken service-centre address gives Unknown and no error text.
Kind PeekKind(std::string_view hex, bool fromNetwork, std::optional<size_t> tpduLength) {
    auto bytes = Bytes0(hex);
    if (!bytes) return Kind::Unknown;
    Reader r(*bytes);
    if (!Start(r, bytes->size(), tpduLength)) return Kind::Unknown;
    auto fo = r.Octet("the first octet");
    if (!fo) return Kind::Unknown;
    const uint8_t mti = *fo & kMtiMask;
    // The direction has to come from the caller, because it decides which type values count: 0x01
    // is a SUBMIT on the way to the network and Unknown when it comes from there.
    if (fromNetwork) {
        if (mti == kMtiDeliver) return Kind::Deliver;
        if (mti == kMtiStatusReport) return Kind::StatusReport;
        return Kind::Unknown;
    }
    return mti == kMtiSubmit ? Kind::Submit : Kind::Unknown;
}

}  // namespace kalvora::sms::pdu

/*
 * Converts SMS messages between structs and the hex text of their PDUs. An encoder writes the
 * service-centre address, notes its length, then puts the fields into a Writer in wire order; a
 * decoder pulls the same fields from a Reader in the same order, so moving a call changes the
 * format. Both keep their first error in Failure and hand it over in Result, which is why most
 * steps are unchecked. The status report decoder differs at the end: once the status is read, a
 * bad tail no longer fails it. PeekKind reads just far enough to tell which decoder fits.
 */
#include "host/gsm/pdu.h"

#include <algorithm>
#include <cstdio>

#include "host/kernel/utf.h"

namespace kalvora::gsm::pdu {
namespace {

// Longer messages are cut at the buffer size. The arguments go through C varargs, so they must
// match the format exactly, and text must be passed as const char*.
std::string Text(const char* format, auto... args) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// ---- the first failure, kept -------------------------------------------------------------------

// Readers and writers go on after a failure without effect and keep the first one, so that a
// codec reads as the sequence of its fields and looks for a failure only where a value decides
// what comes next.
class Failure {
public:
    // True means failed, so "if (r)" on a Reader is the error path, the reverse of what
    // std::expected does.
    explicit operator bool() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    // An empty error text is the "no failure" state, so `why` must not be empty or the failure
    // goes unnoticed.
    void Fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
    }
    // The value of `e`, or T{} after noting its error.
    template <class T>
    T Take(std::expected<T, std::string> e) {
        // After an error the caller goes on with an empty value; this is harmless because Result
        // discards whatever is built from it.
        if (e) return std::move(*e);
        Fail(std::move(e.error()));
        return T{};
    }
    // `value` unless something failed on the way.
    template <class T>
    std::expected<T, std::string> Result(T value) const {
        if (!error_.empty()) return std::unexpected(error_);
        return value;
    }

private:
    std::string error_;
};

// ---- a bounded reader over the PDU's octets ----------------------------------------------------

class Reader : public Failure {
public:
    // Holds a view only: the octets must outlive the reader, so each decoder keeps them in a
    // local.
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t Left() const { return bytes_.size() - pos_; }
    // 0 once the PDU has ended (or anything failed before).
    uint8_t Octet(const char* what) {
        if (*this) return 0;
        if (Left() < 1) {
            Fail(Text("PDU ends before %s", what));
            return 0;
        }
        return bytes_[pos_++];
    }
    // Empty once the PDU has ended (or anything failed before).
    std::span<const uint8_t> Take(size_t n, const char* what) {
        if (*this) return {};
        // Comparing with Left() avoids a sum that could wrap. A failed read does not move the
        // position.
        if (Left() < n) {
            Fail(Text("PDU ends inside %s", what));
            return {};
        }
        auto s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    using Failure::Take;

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// Octets of a PDU being written.
class Writer : public Failure {
public:
    // Still appends after a failure; those octets are never returned, because Result gives the
    // error instead.
    void Octet(uint8_t o) { out_.push_back(o); }
    void Append(std::span<const uint8_t> octets) { out_.insert(out_.end(), octets.begin(), octets.end()); }
    size_t Size() const { return out_.size(); }
    const Bytes& Octets() const { return out_; }

private:
    Bytes out_;
};

// Indexed by semi-octet value 0 to 14. 15 is the filler and has no character, so it must be tested
// before the lookup.
constexpr char kSemiOctetChars[] = "0123456789*#abc";

// The inverse of kSemiOctetChars, taking letters in either case. '+' is refused: it belongs to the
// address type, and callers strip it first.
std::expected<uint8_t, std::string> SemiOctetValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    switch (c) {
    case '*': return 0xA;
    case '#': return 0xB;
    case 'a':
    case 'A': return 0xC;
    case 'b':
    case 'B': return 0xD;
    case 'c':
    case 'C': return 0xE;
    default: return std::unexpected(Text("character 0x%02X cannot be sent in a number", static_cast<unsigned char>(c)));
    }
}

// Digits of the address text (without '+') as semi-octets, low nibble first, F filled.
std::expected<Bytes, std::string> PackDigits(std::string_view digits) {
    // Starting from 0xFF leaves F in the unused high nibble of an odd count: "123" becomes 21 F3.
    Bytes out((digits.size() + 1) / 2, 0xFF);
    for (size_t i = 0; i < digits.size(); ++i) {
        auto v = SemiOctetValue(digits[i]);
        if (!v) return std::unexpected(v.error());
        uint8_t& o = out[i / 2];
        o = (i % 2 == 0) ? static_cast<uint8_t>((o & 0xF0) | *v) : static_cast<uint8_t>((o & 0x0F) | (*v << 4));
    }
    return out;
}

std::string UnpackDigits(std::span<const uint8_t> octets, size_t count) {
    std::string out;
    // Stops at whichever comes first: the count, the end of the octets or a filler. With an odd
    // count the last high nibble is not looked at.
    for (size_t i = 0; i < count && i / 2 < octets.size(); ++i) {
        const uint8_t v = (i % 2 == 0) ? (octets[i / 2] & 0x0F) : (octets[i / 2] >> 4);
        if (v == 0xF) break;  // filler
        out += kSemiOctetChars[v];
    }
    return out;
}

// The view points into a.text, so the address must stay alive while it is used.
std::string_view DigitsOf(const Address& a) {
    std::string_view t = a.text;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    return t;
}

// TP address (TS 23.040 9.1.2.5): length in useful semi-octets, type, semi-octets.
void PutTpAddress(Writer& w, const Address& a) {
    if (IsAlphanumeric(a.type)) {
        // The text is checked as septets, since an extension character takes two of the eleven
        // places.
        auto septets = ToGsm7(kernel::FromUtf8(a.text));
        if (!septets) return w.Fail("alphanumeric address outside the GSM alphabet");
        Bytes packed = PackSeptets(*septets);
        // 11 septets are 77 bits and fit 10 octets; 12 are 84 bits and need 11.
        if (packed.size() > 10) return w.Fail("alphanumeric address longer than 11 characters");
        // The length is in semi-octets even for text, rounded up: 5 septets are 35 bits, so 9.
        // GetTpAddress takes 9 * 4 / 7 = 5 septets back out of the same 5 octets.
        w.Octet(static_cast<uint8_t>((septets->size() * 7 + 3) / 4));
        w.Octet(a.type);
        w.Append(packed);
        return;
    }
    std::string_view digits = DigitsOf(a);
    if (digits.size() > kMaxAddressDigits)
        return w.Fail(Text("number has %zu digits, at most %zu fit", digits.size(), kMaxAddressDigits));
    const Bytes packed = w.Take(PackDigits(digits));
    // Counts digits, not octets: 11 digits give length 11 and 6 octets. The reader needs this to
    // find the end of an odd number.
    w.Octet(static_cast<uint8_t>(digits.size()));
    w.Octet(a.type);
    w.Append(packed);
}

Address GetTpAddress(Reader& r, const char* what) {
    const uint8_t len = r.Octet(what);
    // Once this fails, the reads below return nothing, so the one test after them covers all three
    // steps.
    if (len > kMaxAddressDigits) r.Fail(Text("%s longer than the field", what));
    const uint8_t type = r.Octet(what);
    // Rounds up, because an odd number of semi-octets still fills its last octet.
    auto body = r.Take((len + 1) / 2, what);
    Address a;
    if (r) return a;
    a.type = type;
    if (IsAlphanumeric(type)) {
        // The length counts the semi-octets the septets fill: floor(length * 4 / 7) septets.
        a.text = kernel::ToUtf8(FromGsm7(UnpackSeptets(body, len * 4 / 7)));
        return a;
    }
    a.text = (IsInternational(type) ? "+" : "") + UnpackDigits(body, len);
    return a;
}

// Service-centre address (TS 24.011 8.2.5.2): length in octets (type included), 0 for none.
void PutScAddress(Writer& w, const Address& a) {
    std::string_view digits = DigitsOf(a);
    // With no digits the length octet stands alone: no type octet follows it, and GetScAddress
    // expects none.
    if (digits.empty()) return w.Octet(0);
    if (digits.size() > kMaxAddressDigits) return w.Fail("service-centre number longer than the field");
    const Bytes packed = w.Take(PackDigits(digits));
    // Unlike the TP address this counts octets, the type among them: 11 digits pack into 6 octets,
    // so the length is 7.
    w.Octet(static_cast<uint8_t>(1 + packed.size()));
    w.Octet(a.type);
    w.Append(packed);
}

Address GetScAddress(Reader& r) {
    const uint8_t len = r.Octet("the service-centre address");
    if (r || len == 0) return Address{};
    // At most the type and ten octets of digits.
    if (len > 11) {
        r.Fail("service-centre address longer than the field");
        return Address{};
    }
    const uint8_t type = r.Octet("the service-centre address");
    // len is at least 1 here, since 0 returned above, so the subtraction cannot go negative.
    auto body = r.Take(len - 1, "the service-centre address");
    Address a;
    if (r) return a;
    a.type = type;
    // The field does not say whether the digit count is odd, so both nibbles of every octet are
    // offered and the filler ends the number.
    a.text = (IsInternational(type) ? "+" : "") + UnpackDigits(body, body.size() * 2);
    return a;
}

// Starts reading a PDU: the service-centre address unless the announced TPDU length says there
// is none.
Address Start(Reader& r, size_t total, std::optional<size_t> tpduLength) {
    // An announced length equal to the whole PDU leaves no room for even the zero octet of an
    // empty address, so the TPDU starts at once. The length is used for this choice alone and is
    // not compared with anything later.
    if (tpduLength && *tpduLength == total && total > 0) return Address{};
    return GetScAddress(r);
}

// ---- time stamps --------------------------------------------------------------------------------

uint8_t SwappedBcd(int v) {
    // The units go in the high nibble and the tens in the low one: 24 becomes 0x42. Hundreds are
    // dropped.
    return static_cast<uint8_t>(((v % 10) << 4) | (v / 10 % 10));
}

// A semi-octet that is not a decimal digit reads as 0, and the field is kept (TS 23.040
// 9.2.3.11): real networks send zone octets such as E1 and A0.
int FromSwappedBcd(uint8_t o) {
    // 0x42 gives 2 * 10 + 4 = 24. For 0xE1 the high nibble counts as 0, which leaves 10.
    const int lo = o & 0x0F, hi = o >> 4;
    return (lo > 9 ? 0 : lo) * 10 + (hi > 9 ? 0 : hi);
}

void PutTimestamp(Writer& w, const Timestamp& t) {
    // Only two digits of the year are sent; GetTimestamp adds 2000, so years outside 2000 to 2099
    // would not come back the same.
    w.Octet(SwappedBcd(t.year % 100));
    w.Octet(SwappedBcd(t.month));
    w.Octet(SwappedBcd(t.day));
    w.Octet(SwappedBcd(t.hour));
    w.Octet(SwappedBcd(t.minute));
    w.Octet(SwappedBcd(t.second));
    // Magnitude and sign are written apart: -20 quarters (five hours west) gives 0x02 for the 20,
    // then 0x0A with the sign bit.
    const int q = t.zoneQuarters < 0 ? -t.zoneQuarters : t.zoneQuarters;
    // The zone's sign is bit 3 of the octet: the high bit of the tens digit once swapped.
    w.Octet(static_cast<uint8_t>(SwappedBcd(q) | (t.zoneQuarters < 0 ? 0x08 : 0x00)));
}

// ymd.ok() refuses month 0 and days the month lacks, leap years included. The zone stops at 79
// because a tens digit of 8 or 9 would use the bit that holds the sign.
bool ValidTimestamp(const Timestamp& t) {
    using namespace std::chrono;
    const year_month_day ymd{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}};
    return ymd.ok() && t.hour < 24 && t.minute < 60 && t.second < 60 && t.zoneQuarters >= -79 && t.zoneQuarters <= 79;
}

Timestamp GetTimestamp(Reader& r, const char* what) {
    // One check is enough for the whole field: all seven octets are there or none is read.
    auto s = r.Take(7, what);
    if (r) return Timestamp{};
    int f[6];
    for (int i = 0; i < 6; ++i)
        f[i] = FromSwappedBcd(s[i]);
    const uint8_t z = s[6];
    // The sign bit has to be cleared first, or it would count as part of the tens digit: 0x0A
    // would not read as 20.
    const int q = FromSwappedBcd(static_cast<uint8_t>(z & 0xF7));
    Timestamp t{2000 + f[0], f[1], f[2], f[3], f[4], f[5], (z & 0x08) ? -q : q};
    // The octets are kept as received because the conversion loses non-decimal digits: 0xE1 and
    // 0x01 both read as 10.
    std::copy(s.begin(), s.end(), t.octets.begin());
    // Digits that fit the format can still be no date: seven zero octets give month 0 and fail
    // here.
    if (!ValidTimestamp(t)) r.Fail(Text("%s is not a valid time", what));
    return t;
}

// ---- user data ----------------------------------------------------------------------------------

struct UserData {
    // Septets for GSM 7-bit text and octets for the other alphabets, so it can differ from
    // ud.size().
    uint8_t udl = 0;
    Bytes ud;
};

std::expected<UserData, std::string> EncodeUserData(const Coding& coding, std::u16string_view text) {
    UserData u;
    switch (coding.alphabet) {
    case Alphabet::Gsm7: {
        auto septets = ToGsm7(text);
        if (!septets) return std::unexpected("text holds a character outside the GSM 7-bit alphabet");
        // Tested on septets, not characters, since extension characters count twice. The test also
        // comes before the count is narrowed to one octet.
        if (septets->size() > kMaxSeptets)
            return std::unexpected(Text("text needs %zu septets, one message holds %zu", septets->size(), kMaxSeptets));
        // The septet count must be sent, not the octet count: 7 and 8 septets pack into the same 7
        // octets.
        u.udl = static_cast<uint8_t>(septets->size());
        u.ud = PackSeptets(*septets);
        return u;
    }
    case Alphabet::Data8:
        if (text.size() > kMaxUserDataOctets) return std::unexpected("data longer than one message");
        for (char16_t c : text) {
            // Each unit of the text stands for one octet in this alphabet; a larger one would lose
            // its high byte without notice.
            if (c > 0xFF) return std::unexpected("8-bit data holds a unit above 0xFF");
            u.ud.push_back(static_cast<uint8_t>(c));
        }
        u.udl = static_cast<uint8_t>(u.ud.size());
        return u;
    case Alphabet::Ucs2:
        // Counts UTF-16 units, so a character outside the basic plane takes two of the 70 places.
        if (text.size() * 2 > kMaxUserDataOctets)
            return std::unexpected(Text("text has %zu UCS-2 units, one message holds 70", text.size()));
        for (char16_t c : text) {
            // High octet first, the order GetUserData joins them in.
            u.ud.push_back(static_cast<uint8_t>(c >> 8));
            u.ud.push_back(static_cast<uint8_t>(c & 0xFF));
        }
        u.udl = static_cast<uint8_t>(u.ud.size());
        return u;
    }
    // Reached only when the alphabet holds none of the three values handled above.
    return std::unexpected("unknown alphabet");
}

// Reads TP-UDL and TP-UD. With a user-data header (UDHI) the header is skipped; the text is what
// follows it.
std::u16string GetUserData(Reader& r, const Coding& coding, bool udhi) {
    const uint8_t udl = r.Octet("the user-data length");
    if (r) return {};
    const bool septets = coding.alphabet == Alphabet::Gsm7;
    // The limit is in the unit of the length itself, so the alphabet must be known before this
    // octet can be judged.
    if (septets ? udl > kMaxSeptets : udl > kMaxUserDataOctets) {
        r.Fail("user-data length beyond one message");
        return {};
    }
    // The same rounding as in PackSeptets: the length gives septets, but whole octets have to be
    // taken.
    const size_t octets = septets ? (udl * 7 + 7) / 8 : udl;
    auto ud = r.Take(octets, "the user data");
    if (r) return {};
    size_t skipOctets = 0;
    if (udhi) {
        if (ud.empty()) {
            r.Fail("user-data header indicated but no user data");
            return {};
        }
        // The header's first octet gives the length of what follows it, so 1 is added for that
        // octet. The result is checked before it is used as an offset.
        skipOctets = 1 + ud[0];
        if (skipOctets > ud.size()) {
            r.Fail("user-data header longer than the user data");
            return {};
        }
    }
    std::u16string text;
    if (septets) {
        // The length counts the header's space in septets too, rounded up to the septet boundary
        // where the text starts. A first octet of 5 makes 6 octets, 48 bits, so 7 septets.
        const size_t headerSeptets = (skipOctets * 8 + 6) / 7;
        if (headerSeptets > udl) {
            r.Fail("user-data header longer than the user data");
            return {};
        }
        // The bits between the header's end and that boundary: 7 * 7 - 48 = 1 in the same example.
        // Unpacking without them would shift every character.
        const int fill = static_cast<int>(headerSeptets * 7 - skipOctets * 8);
        text = FromGsm7(UnpackSeptets(ud.subspan(skipOctets), udl - headerSeptets, fill));
    } else if (coding.alphabet == Alphabet::Data8) {
        for (size_t i = skipOctets; i < ud.size(); ++i)
            text += static_cast<char16_t>(ud[i]);
    } else {
        // Takes whole pairs only; an odd octet at the end is dropped.
        for (size_t i = skipOctets; i + 1 < ud.size(); i += 2)
            text += static_cast<char16_t>((ud[i] << 8) | ud[i + 1]);
    }
    return text;
}

void PutUserData(Writer& w, const Coding& coding, std::u16string_view text) {
    // If encoding fails, an empty UserData is written and the writer keeps the error, so callers
    // check nothing here.
    const UserData ud = w.Take(EncodeUserData(coding, text));
    w.Octet(ud.udl);
    w.Append(ud.ud);
}

Coding ChooseCoding(Coding coding, bool autoAlphabet, std::u16string_view text) {
    // The automatic choice never gives 8-bit data; a caller who wants that must turn it off. The
    // message class stays as given, and empty text counts as GSM 7-bit.
    if (autoAlphabet) coding.alphabet = FitsGsm7(text) ? Alphabet::Gsm7 : Alphabet::Ucs2;
    return coding;
}

std::expected<Bytes, std::string> Bytes0(std::string_view hex) {
    auto b = FromHex(hex);
    if (!b) return std::unexpected(b.error());
    // FromHex accepts empty text and returns no octets, so that case has to be refused here, ahead
    // of every decoder.
    if (b->empty()) return std::unexpected("empty PDU");
    return b;
}

constexpr uint8_t kMtiMask = 0x03;
constexpr uint8_t kMtiDeliver = 0x00;
constexpr uint8_t kMtiSubmit = 0x01;
constexpr uint8_t kMtiStatusReport = 0x02;
constexpr uint8_t kBitRejectDuplicates = 0x04;  // SUBMIT
constexpr uint8_t kBitMoreMessages = 0x04;      // DELIVER, STATUS-REPORT: set = no more messages
// The field also says how long the validity period is: none for 0, one octet for relative, seven
// for the two other values.
constexpr uint8_t kVpfMask = 0x18;
constexpr uint8_t kVpfRelative = 0x10;
constexpr uint8_t kBitStatusReport = 0x20;  // SRR / SRI / SRQ
constexpr uint8_t kBitUdhi = 0x40;

// Each of the first three bits announces one optional field of a status report, sent in this
// order; the last says that another indicator octet follows.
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
    // Gives -1 for a character that is no hex digit; one such character refuses the whole text.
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

std::expected<Address, std::string> ParseNumber(std::string_view number) {
    Address a;
    std::string_view digits = number;
    if (!digits.empty() && digits.front() == '+') {
        a.type = kToaInternational;
        digits.remove_prefix(1);
        // The text keeps its '+' beside the international type; the writers leave it out through
        // DigitsOf.
        a.text = "+";
    }
    if (digits.size() > kMaxAddressDigits)
        return std::unexpected(Text("number has %zu digits, at most %zu fit", digits.size(), kMaxAddressDigits));
    for (char c : digits) {
        auto v = SemiOctetValue(c);
        if (!v) return std::unexpected(v.error());
        // Going through the value and back brings letters to lower case: "+49A" is stored as
        // "+49a", the form UnpackDigits gives, so sent and received numbers compare equal.
        a.text += kSemiOctetChars[*v];
    }
    return a;
}

// The fields are local time, so the zone is subtracted: 12:00 with zone +8 (two hours east) is
// 10:00 UTC. The date is not checked here and must already be valid.
std::chrono::sys_seconds ToUtc(const Timestamp& t) {
    using namespace std::chrono;
    const sys_days d{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}};
    return d + hours{t.hour} + minutes{t.minute} + seconds{t.second} - minutes{15 * t.zoneQuarters};
}

std::expected<Timestamp, std::string> FromUtc(std::chrono::sys_seconds utc, int zoneQuarters) {
    using namespace std::chrono;
    if (zoneQuarters < -79 || zoneQuarters > 79) return std::unexpected("zone beyond 79 quarter hours");
    // The zone is applied before the split into fields, so the year limit holds for local time:
    // 23:30 UTC on 31 December 2099 with zone +4 falls in 2100 and is refused.
    const sys_seconds local = utc + minutes{15 * zoneQuarters};
    // floor goes to the start of the day, so the time left over is never negative.
    const sys_days d = floor<days>(local);
    const year_month_day ymd{d};
    const hh_mm_ss hms{local - d};
    const int y = static_cast<int>(ymd.year());
    if (y < 2000 || y > 2099) return std::unexpected(Text("year %d cannot be sent", y));
    return Timestamp{y,
                     static_cast<int>(static_cast<unsigned>(ymd.month())),
                     static_cast<int>(static_cast<unsigned>(ymd.day())),
                     static_cast<int>(hms.hours().count()),
                     static_cast<int>(hms.minutes().count()),
                     static_cast<int>(hms.seconds().count()),
                     zoneQuarters};
}

// Uses only the general coding group, so a message decoded from another group can be encoded with
// a different octet of the same meaning.
uint8_t EncodeDcs(const Coding& c) {
    uint8_t dcs = 0;
    if (c.alphabet == Alphabet::Data8) dcs |= 0x04;
    if (c.alphabet == Alphabet::Ucs2) dcs |= 0x08;
    // 0x10 marks the class bits as valid; without it class 0 would look the same as no class.
    // UCS-2 with class 1 gives 0x19.
    if (c.messageClass) dcs |= static_cast<uint8_t>(0x10 | (*c.messageClass & 0x03));
    return dcs;
}

std::expected<Coding, std::string> DecodeDcs(uint8_t dcs) {
    Coding c;
    const uint8_t group = dcs >> 4;
    if (group <= 0x7) {  // general data coding, with or without automatic deletion
        // Tested before the alphabet, because compressed octets cannot be read as text in any of
        // them.
        if (dcs & 0x20) return std::unexpected("compressed text is not supported");
        switch ((dcs >> 2) & 0x03) {
        case 0: c.alphabet = Alphabet::Gsm7; break;
        case 1: c.alphabet = Alphabet::Data8; break;
        case 2: c.alphabet = Alphabet::Ucs2; break;
        default: return std::unexpected("reserved alphabet in the data coding scheme");
        }
        // Without this bit the low two bits are no class and are ignored. 0x19 gives UCS-2 and
        // class 1; 0x09 gives UCS-2 alone.
        if (dcs & 0x10) c.messageClass = dcs & 0x03;
        return c;
    }
    if (group == 0xC || group == 0xD) return c;  // message waiting, GSM 7-bit
    if (group == 0xE) {
        c.alphabet = Alphabet::Ucs2;
        return c;
    }
    if (group == 0xF) {
        // One bit picks the alphabet here and the class is always present: 0xF5 is 8-bit data,
        // class 1.
        c.alphabet = (dcs & 0x04) ? Alphabet::Data8 : Alphabet::Gsm7;
        c.messageClass = dcs & 0x03;
        return c;
    }
    // What is left is groups 8 to B.
    return std::unexpected("reserved data coding group");
}

// ---- SMS-SUBMIT ---------------------------------------------------------------------------------

std::expected<Encoded, std::string> EncodeSubmit(const Submit& s) {
    Writer w;
    PutScAddress(w, s.smsc);
    // The length reported beside the hex leaves out the service-centre address, so its size is
    // noted before the TPDU begins.
    const size_t scaLength = w.Size();
    uint8_t fo = kMtiSubmit;
    if (s.rejectDuplicates) fo |= kBitRejectDuplicates;
    if (s.relativeValidity) fo |= kVpfRelative;
    if (s.statusReportRequest) fo |= kBitStatusReport;
    w.Octet(fo);
    w.Octet(s.reference);
    PutTpAddress(w, s.destination);
    w.Octet(s.protocolId);
    // Chosen once and used for both the coding octet and the user data, so the two cannot
    // disagree.
    const Coding coding = ChooseCoding(s.coding, s.autoAlphabet, s.text);
    w.Octet(EncodeDcs(coding));
    // Present exactly when the first octet says so; the two tests of relativeValidity must stay in
    // step, or the reader takes the text length from the wrong octet.
    if (s.relativeValidity) w.Octet(*s.relativeValidity);
    PutUserData(w, coding, s.text);
    // The hex is built even after a failure; Result then drops it and returns the error.
    return w.Result(Encoded{ToHex(w.Octets()), w.Size() - scaLength});
}

std::expected<Submit, std::string> DecodeSubmit(std::string_view hex, std::optional<size_t> tpduLength) {
    auto bytes = Bytes0(hex);
    if (!bytes) return std::unexpected(bytes.error());
    Reader r(*bytes);
    Submit s;
    // The alphabet comes from the message, so encoding the result again must not choose a new one.
    s.autoAlphabet = false;
    s.smsc = Start(r, bytes->size(), tpduLength);
    const uint8_t fo = r.Octet("the first octet");
    // Checked before the type test, which would otherwise report a PDU that ended early as one of
    // the wrong kind.
    if (r) return r.Result(s);
    if ((fo & kMtiMask) != kMtiSubmit) return std::unexpected("not an SMS-SUBMIT");
    s.rejectDuplicates = fo & kBitRejectDuplicates;
    s.statusReportRequest = fo & kBitStatusReport;
    s.reference = r.Octet("the message reference");
    s.destination = GetTpAddress(r, "the destination address");
    s.protocolId = r.Octet("the protocol identifier");
    const uint8_t dcs = r.Octet("the data coding scheme");
    // A failed read gives 0, which DecodeDcs would accept as GSM 7-bit, so the octet must be known
    // to be real first.
    if (r) return r.Result(s);
    // An unsupported coding is noted in the reader, and the reads after it then do nothing.
    s.coding = r.Take(DecodeDcs(dcs));
    switch (fo & kVpfMask) {
    case 0x00: break;
    case kVpfRelative: s.relativeValidity = r.Octet("the validity period"); break;
    // The octets must be consumed although their value is not kept, or the user data would be read
    // from the wrong place.
    default: r.Take(7, "the validity period"); break;  // enhanced or absolute: seven octets, not kept
    }
    if (r) return r.Result(s);
    s.text = GetUserData(r, s.coding, fo & kBitUdhi);
    return r.Result(std::move(s));
}

// ---- SMS-DELIVER --------------------------------------------------------------------------------

std::expected<Encoded, std::string> EncodeDeliver(const Deliver& d) {
    Writer w;
    PutScAddress(w, d.smsc);
    const size_t scaLength = w.Size();
    uint8_t fo = kMtiDeliver;
    // The bit has the reverse sense of the field: it is set when no more messages wait.
    if (!d.moreMessages) fo |= kBitMoreMessages;
    if (d.statusReportIndication) fo |= kBitStatusReport;
    w.Octet(fo);
    PutTpAddress(w, d.originator);
    w.Octet(d.protocolId);
    const Coding coding = ChooseCoding(d.coding, d.autoAlphabet, d.text);
    w.Octet(EncodeDcs(coding));
    // PutTimestamp writes any values without complaint, so the time has to be checked here.
    // Writing goes on, and Result returns the error.
    if (!ValidTimestamp(d.serviceCentreTime)) w.Fail("service-centre time stamp is not a valid time");
    PutTimestamp(w, d.serviceCentreTime);
    PutUserData(w, coding, d.text);
    return w.Result(Encoded{ToHex(w.Octets()), w.Size() - scaLength});
}

std::expected<Deliver, std::string> DecodeDeliver(std::string_view hex, std::optional<size_t> tpduLength) {
    auto bytes = Bytes0(hex);
    if (!bytes) return std::unexpected(bytes.error());
    Reader r(*bytes);
    Deliver d;
    d.autoAlphabet = false;
    d.smsc = Start(r, bytes->size(), tpduLength);
    const uint8_t fo = r.Octet("the first octet");
    // A failed read gives 0, the same value as kMtiDeliver, so the type test below could not catch
    // it.
    if (r) return r.Result(d);
    if ((fo & kMtiMask) != kMtiDeliver) return std::unexpected("not an SMS-DELIVER");
    d.moreMessages = !(fo & kBitMoreMessages);
    d.statusReportIndication = fo & kBitStatusReport;
    d.originator = GetTpAddress(r, "the originating address");
    d.protocolId = r.Octet("the protocol identifier");
    const uint8_t dcs = r.Octet("the data coding scheme");
    if (r) return r.Result(d);
    d.coding = r.Take(DecodeDcs(dcs));
    // The time stamp stands between the coding and the user data, so it has to be read even by a
    // caller who wants only the text.
    d.serviceCentreTime = GetTimestamp(r, "the service-centre time stamp");
    if (r) return r.Result(d);
    d.text = GetUserData(r, d.coding, fo & kBitUdhi);
    return r.Result(std::move(d));
}

// ---- SMS-STATUS-REPORT ----------------------------------------------------------------------------

std::expected<Encoded, std::string> EncodeStatusReport(const StatusReport& s) {
    Writer w;
    PutScAddress(w, s.smsc);
    const size_t scaLength = w.Size();
    uint8_t fo = kMtiStatusReport;
    if (!s.moreMessages) fo |= kBitMoreMessages;
    if (s.statusReportQualifier) fo |= kBitStatusReport;
    w.Octet(fo);
    w.Octet(s.reference);
    PutTpAddress(w, s.recipient);
    if (!ValidTimestamp(s.serviceCentreTime) || !ValidTimestamp(s.dischargeTime))
        w.Fail("time stamp is not a valid time");
    PutTimestamp(w, s.serviceCentreTime);
    PutTimestamp(w, s.dischargeTime);
    w.Octet(s.status);
    // Without an indicator the report ends at its status: protocolId, coding and text are then
    // left out even when they are set.
    if (s.parameterIndicator) {
        // The bits that announce fields are worked out from what is really there; the caller's
        // other bits are kept. An indicator of 0x87 with only a text becomes 0x04. The extension
        // bit goes too, since just one indicator octet is written.
        uint8_t pi =
            static_cast<uint8_t>(*s.parameterIndicator & ~(kPiProtocolId | kPiCoding | kPiUserData | kPiExtension));
        if (s.protocolId) pi |= kPiProtocolId;
        if (s.coding) pi |= kPiCoding;
        if (s.text) pi |= kPiUserData;
        w.Octet(pi);
        if (s.protocolId) w.Octet(*s.protocolId);
        // Text without a coding of its own is written in the default Coding, which
        // DecodeStatusReport also assumes when the field is absent.
        const Coding coding = s.coding.value_or(Coding{});
        if (s.coding) w.Octet(EncodeDcs(coding));
        if (s.text) PutUserData(w, coding, *s.text);
    }
    return w.Result(Encoded{ToHex(w.Octets()), w.Size() - scaLength});
}

std::expected<StatusReport, std::string> DecodeStatusReport(std::string_view hex, std::optional<size_t> tpduLength) {
    auto bytes = Bytes0(hex);
    if (!bytes) return std::unexpected(bytes.error());
    Reader r(*bytes);
    StatusReport s;
    s.smsc = Start(r, bytes->size(), tpduLength);
    const uint8_t fo = r.Octet("the first octet");
    if (r) return r.Result(s);
    if ((fo & kMtiMask) != kMtiStatusReport) return std::unexpected("not an SMS-STATUS-REPORT");
    s.moreMessages = !(fo & kBitMoreMessages);
    s.statusReportQualifier = fo & kBitStatusReport;
    s.reference = r.Octet("the message reference");
    s.recipient = GetTpAddress(r, "the recipient address");
    s.serviceCentreTime = GetTimestamp(r, "the service-centre time stamp");
    s.dischargeTime = GetTimestamp(r, "the discharge time");
    s.status = r.Octet("the status");
    // The last point where a failure rejects the report. From here on the function returns `s`
    // itself, not r.Result(s).
    if (r) return r.Result(s);
    if (r.Left() == 0) return s;  // no parameter indicator: the report ends with its status
    // The optional part: a broken or unknown tail never costs the status already read.
    const uint8_t pi = r.Octet("the parameter indicator");
    s.parameterIndicator = pi;
    for (uint8_t last = pi; last & kPiExtension;) {  // further indicator octets: their bits are not defined yet
        // The reader must get past all indicator octets before the optional fields begin; only the
        // first one decides which of them follow.
        last = r.Octet("the parameter indicator");
        if (r) return s;
    }
    if (pi & kPiProtocolId) {
        // Read into a local first, so that a failed read leaves the field unset and does not store
        // a 0.
        const uint8_t pid = r.Octet("the protocol identifier");
        if (r) return s;
        s.protocolId = pid;
    }
    if (pi & kPiCoding) {
        const uint8_t dcs = r.Octet("the data coding scheme");
        auto coding = DecodeDcs(dcs);
        // The coding error is not given to the reader, since it must not fail the report. Reading
        // stops all the same, because the text cannot be read without knowing its alphabet.
        if (r || !coding) return s;
        s.coding = *coding;
    }
    if (pi & kPiUserData) {
        auto text = GetUserData(r, s.coding.value_or(Coding{}), fo & kBitUdhi);
        // Text is stored only when it was read whole; otherwise it stays unset and the status
        // stands.
        if (!r) s.text = std::move(text);
    }
    return s;
}

// The two type bits alone do not settle the kind; the caller must say which way the message
// travels. Nothing after the first octet is read, so a known kind does not mean that decoding will
// succeed.
Kind PeekKind(std::string_view hex, bool fromNetwork, std::optional<size_t> tpduLength) {
    auto bytes = Bytes0(hex);
    if (!bytes) return Kind::Unknown;
    Reader r(*bytes);
    // Called only to move the reader past the service-centre address; the address itself is not
    // needed.
    Start(r, bytes->size(), tpduLength);
    const uint8_t fo = r.Octet("the first octet");
    // Without this test a PDU that ends too early would give 0 and pass for a DELIVER.
    if (r) return Kind::Unknown;
    const uint8_t mti = fo & kMtiMask;
    if (fromNetwork) {
        if (mti == kMtiDeliver) return Kind::Deliver;
        if (mti == kMtiStatusReport) return Kind::StatusReport;
        return Kind::Unknown;
    }
    return mti == kMtiSubmit ? Kind::Submit : Kind::Unknown;
}

}  // namespace kalvora::gsm::pdu

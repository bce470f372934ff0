// SMS PDU codec (3GPP TS 23.040 TPDUs with the TS 24.011 service-centre address in front, as AT
// PDU mode carries them in hex): SMS-SUBMIT, SMS-DELIVER and SMS-STATUS-REPORT in both directions,
// addresses, GSM 7-bit default alphabet with its extension table, 8-bit data, UCS-2, and service
// centre time stamps with quarter-hour zones. The alphabet and its packing are in alphabet.h.
//
// Pure functions over values: no descriptor, no clock, no global state. Decoders accept any bytes
// and either return the fields or an error text; they never read past their input.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/gsm/address.h"
#include "host/gsm/alphabet.h"

namespace kalvora::gsm::pdu {

using gsm::Bytes;

// ---- hex -------------------------------------------------------------------------------------

// Upper-case hex, two digits per octet.
std::string ToHex(std::span<const uint8_t> bytes);
// Either case; an odd length or a non-hex character is an error.
std::expected<Bytes, std::string> FromHex(std::string_view hex);

// ---- addresses ---------------------------------------------------------------------------------

// Type-of-address octets: host/gsm/address.h.
using gsm::kToaAlphanumeric;
using gsm::kToaInternational;
using gsm::kToaUnknown;

// The longest number an address field holds: 10 octets of semi-octets.
inline constexpr size_t kMaxAddressDigits = 20;

struct Address {
    // The number as people write it: '+' first when international, then the digits and the
    // characters '*', '#', 'a', 'b', 'c'. For an alphanumeric address, its text in UTF-8.
    std::string text;
    uint8_t type = kToaUnknown;  // the type-of-address octet as sent or received

    bool operator==(const Address&) const = default;
};

// Checks a number typed by a person and gives its address: one optional leading '+' (then the
// type is international), followed by at most kMaxAddressDigits of 0-9 * # a b c (either case,
// stored lower-case). The empty text is the empty address (type unknown). Anything else is an
// error naming the fault.
std::expected<Address, std::string> ParseNumber(std::string_view number);

// ---- time stamps -------------------------------------------------------------------------------

// A service-centre time stamp as sent: local time of the centre and its offset from UTC.
struct Timestamp {
    int year = 2000;  // 2000..2099 (two digits on the air)
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int zoneQuarters = 0;  // offset from UTC in quarter hours, -79..79 (+05:30 is 22, -03:00 is -12)
    // The seven octets as received (all zero for a stamp that was not decoded): a semi-octet that
    // is not a decimal digit reads as 0 in the fields above, and the field is kept as it came.
    std::array<uint8_t, 7> octets{};

    // The time the stamp names; the received octets do not take part.
    bool operator==(const Timestamp& o) const {
        return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
               second == o.second && zoneQuarters == o.zoneQuarters;
    }
};

// The instant a time stamp names (its local time minus its zone).
std::chrono::sys_seconds ToUtc(const Timestamp& stamp);
// The time stamp of `utc` in the zone given in quarter hours. Years outside 2000..2099 cannot be
// sent and are an error.
std::expected<Timestamp, std::string> FromUtc(std::chrono::sys_seconds utc, int zoneQuarters);

// ---- user data ---------------------------------------------------------------------------------

enum class Alphabet { Gsm7, Data8, Ucs2 };

// The data coding scheme: general data coding group, uncompressed.
struct Coding {
    Alphabet alphabet = Alphabet::Gsm7;
    std::optional<int> messageClass;  // 0..3, none when the DCS gives no class

    bool operator==(const Coding&) const = default;
};
uint8_t EncodeDcs(const Coding& coding);
// Decodes the general and the 1111 coding groups and the message-waiting groups; reserved and
// compressed codings are an error.
std::expected<Coding, std::string> DecodeDcs(uint8_t dcs);

// The longest text one message carries: 160 septets of GSM 7-bit, 140 octets, 70 UCS-2 units.
inline constexpr size_t kMaxSeptets = 160;
inline constexpr size_t kMaxUserDataOctets = 140;

// ---- SMS-SUBMIT (mobile to centre) ------------------------------------------------------------

struct Submit {
    Address smsc;           // empty text: the modem's default centre (one zero octet)
    uint8_t reference = 0;  // TP-MR; 0 lets the modem choose
    Address destination;    // TP-DA
    bool statusReportRequest = false;
    bool rejectDuplicates = false;
    std::optional<uint8_t> relativeValidity;  // TP-VP (relative); none: no validity period
    uint8_t protocolId = 0;
    Coding coding;             // alphabet chosen by EncodeSubmit when `autoAlphabet`
    bool autoAlphabet = true;  // GSM 7-bit when FitsGsm7, else UCS-2
    std::u16string text;

    bool operator==(const Submit&) const = default;
};

struct Encoded {
    std::string hex;    // the whole PDU, service-centre address first
    size_t tpduLength;  // octets after the service-centre address: the AT+CMGS=<length>
};

// Errors: an address longer than the field, a text longer than one message, a text that does
// not fit the alphabet asked for.
std::expected<Encoded, std::string> EncodeSubmit(const Submit& submit);
// `tpduLength` as the modem announced it, if known: when it equals the whole length, the PDU has
// no service-centre address in front (some modems leave it out).
std::expected<Submit, std::string> DecodeSubmit(std::string_view hex, std::optional<size_t> tpduLength = std::nullopt);

// ---- SMS-DELIVER (centre to mobile, +CMT / +CMGR) ----------------------------------------------

struct Deliver {
    Address smsc;
    Address originator;         // TP-OA
    bool moreMessages = false;  // false: TP-MMS says no more messages are waiting
    bool statusReportIndication = false;
    uint8_t protocolId = 0;
    Coding coding;
    bool autoAlphabet = true;     // encoding only: as for Submit
    Timestamp serviceCentreTime;  // TP-SCTS
    std::u16string text;

    bool operator==(const Deliver&) const = default;
};

std::expected<Encoded, std::string> EncodeDeliver(const Deliver& deliver);
std::expected<Deliver, std::string> DecodeDeliver(std::string_view hex,
                                                  std::optional<size_t> tpduLength = std::nullopt);

// ---- SMS-STATUS-REPORT (centre to mobile, +CDS / +CMGR of a report) -----------------------------

struct StatusReport {
    Address smsc;
    uint8_t reference = 0;        // TP-MR of the message reported on
    Address recipient;            // TP-RA
    Timestamp serviceCentreTime;  // TP-SCTS: when the centre received the message
    Timestamp dischargeTime;      // TP-DT: when it was delivered (or the attempt ended)
    uint8_t status = 0;           // TP-ST
    bool moreMessages = false;
    bool statusReportQualifier = false;  // true: the report answers a command
    // The optional parameter indicator and what it announces; absent when no TP-PI octet.
    std::optional<uint8_t> parameterIndicator;
    std::optional<uint8_t> protocolId;
    std::optional<Coding> coding;
    std::optional<std::u16string> text;

    bool operator==(const StatusReport&) const = default;
};

// Writes TP-PI only when `parameterIndicator` is set (its PID/DCS/UDL bits are derived from the
// optional fields present).
std::expected<Encoded, std::string> EncodeStatusReport(const StatusReport& report);
std::expected<StatusReport, std::string> DecodeStatusReport(std::string_view hex,
                                                            std::optional<size_t> tpduLength = std::nullopt);

// The message type of a PDU (TP-MTI of its first TPDU octet), as seen from the mobile side.
enum class Kind { Deliver, Submit, StatusReport, Unknown };
// `fromNetwork`: the PDU came from the modem (MTI 0 deliver, 2 report) or was sent to it
// (MTI 1 submit).
Kind PeekKind(std::string_view hex, bool fromNetwork, std::optional<size_t> tpduLength = std::nullopt);

// ---- GSM 7-bit: host/gsm/alphabet.h -------------------------------------------------------------

using gsm::FitsGsm7;
using gsm::FromGsm7;
using gsm::PackSeptets;
using gsm::ToGsm7;
using gsm::UnpackSeptets;

}  // namespace kalvora::gsm::pdu

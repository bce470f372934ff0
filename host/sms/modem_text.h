// What the SMS driver reads in a modem's answers, as pure functions: field splitting, the value
// sets of test commands, the AT+CNMI choice, modem and NITZ times, and the status flag of a
// report's TP-Status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::sms {

// Splits at commas outside double quotes; each field trimmed of blanks.
std::vector<std::string> SplitFields(std::string_view text);
// A field without its surrounding double quotes (as it is when it has none).
std::string Unquote(std::string_view field);
// A decimal with an optional sign; nullopt when it is not one (or has more than 9 digits).
std::optional<int> ParseInt(std::string_view text);
// "(0-2),(0,1,3)": the value sets of a test command's answer, values 0..31 as bit masks.
std::vector<uint32_t> ParseRanges(std::string_view text);

// What AT+CNMI=? offers, as sets of values (bit n set: value n offered), for the five fields.
struct CnmiOffer {
    uint32_t mode = 0, mt = 0, bm = 0, ds = 0, bfr = 0;
};
std::optional<CnmiOffer> ParseCnmiTest(std::string_view answer);
// The AT+CNMI setting chosen from an offer: status reports routed directly (+CDS, ds=1) when
// offered, else indicated (+CDSI, ds=2); deliveries only indicated (mt=1) or left in storage
// (mt=0), never routed to us, so that no incoming message is lost when the program exits.
// nullopt when the offer has no status reports at all.
std::optional<std::string> ChooseCnmi(const CnmiOffer& offer);

// A time in a modem's answer: "yy/MM/dd,hh:mm:ss[+-zz]" (or a four-digit year), zone in quarter
// hours. `zoneQuarters` is nullopt when the text gives none.
struct ModemTime {
    int year, month, day, hour, minute, second;
    std::optional<int> zoneQuarters;
};
std::optional<ModemTime> ParseModemTime(std::string_view text);

// The instant of a modem time read in the zone given (quarter hours).
std::chrono::sys_seconds UtcOf(const ModemTime& time, int zoneQuarters);

// The time carried by a NITZ report ("+CTZV: ...", "+CTZE: ...", "+CTZEU: ..."), in UTC; nullopt
// for a zone-only report or one without a valid time.
std::optional<std::chrono::sys_seconds> ParseNitz(std::string_view line);

// The TP-Status of a report as its one MSG_STATUS_0_* bit.
uint32_t StatusFlag(uint8_t tpStatus);

}  // namespace kalvora::sms

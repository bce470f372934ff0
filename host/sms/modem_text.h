// What the SMS driver reads in a modem's answers, as pure functions: the AT+CNMI choice, modem
// and NITZ times, and the status flag of a report's TP-Status. The value syntax itself (fields,
// quotes, numbers, ranges) is the GSM library's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/gsm/at_syntax.h"

namespace kalvora::sms {

using gsm::at::AfterPrefix;
using gsm::at::Fields;
using gsm::at::ParseInt;
using gsm::at::ParseRanges;
using gsm::at::SplitFields;
using gsm::at::TextOf;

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

// The time carried by a network time report or a vendor's time answer, in UTC, as the parser of
// its vendor's row reads it (vendor.h): "+CTZE: ...", "+CTZEU: ...", "+CTZV: ..." and "%CTZV: ..."
// with a time, SIMCom's "*PSUTTZ: ...", "+CIEV: nitz,...", "^NWTIME: ...". nullopt for a line of
// no row's, a zone-only
// report, one without a valid time, or one whose zone is out of every range (quarter hours
// beyond +-96).
std::optional<std::chrono::sys_seconds> ParseNitz(std::string_view line);

// The zone a network time report carries: the network's total local offset in quarter hours
// (daylight saving included) and the daylight-saving adjustment in hours, each nullopt when the
// report leaves it out. A number that is no zone (128, "unknown") is kept as given: the zone rule
// refuses it. "+CTZV: <tz>", "+CTZE: "<tz>",<dst>,...", "+CTZEU: ...", "%CTZV: ...",
// "+CIEV: nitz,<time>,<tz>,<dst>", "*PSUTTZ: ...,"<tz>",<dst>", "^NWTIME: <time><tz>,<dst>",
// "+QLTS: "<time><tz>,<dst>"", and "+CTZDST: <dst>" / SIMCom's "DST: <dst>" with the adjustment
// alone.
struct NitzZone {
    std::optional<int> quarters;
    std::optional<int> dstHours;
};
NitzZone ParseNitzZone(std::string_view line);

// The TP-Status of a report as its one MSG_STATUS_0_* bit.
uint32_t StatusFlag(uint8_t tpStatus);

}  // namespace kalvora::sms

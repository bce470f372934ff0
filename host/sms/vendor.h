// Modem vendors' ways to the network's time, as rows of one table (vendor_rows.cpp): which modem
// a row is for, the command that makes its clock follow the network (and its reports come), its
// own time query and the prefix of its answer, its unsolicited reports, the parser of those lines,
// and what an answer proves. The 27.007 forms (+CTZV, +CTZE, +CTZEU, +CTZDST) are a row too, for
// every modem; the driver's own 27.007 steps (AT+CTZU, AT+CTZR) stay in the driver.
//
// A vendor is one file in vendors/ (its parser, its sources cited there) and one row. A vendor's
// position query (GNSS) would be a second table of the same kind beside this one, keyed by the
// same manufacturer match: {manufacturer, command, answer prefix, parser}.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/sms/modem_text.h"

namespace kalvora::sms {

// What one report or answer line says.
struct VendorReading {
    std::optional<std::chrono::sys_seconds> utc;  // the time it carries, in UTC; nullopt: none
    NitzZone zone;                                // the zone fields it carries
    // The adjustment of a new offset comes apart in a line of its own (+CTZV, then +CTZDST): an
    // offset without one leaves the adjustment known so far.
    bool adjustmentApart = false;
    // The line carries no time by its form (the adjustment alone, another indicator): nothing is
    // missing when it has none.
    bool timeless = false;
};
using VendorParser = VendorReading (*)(std::string_view line);

// What the answer to a row's time query is.
enum class VendorAnswer {
    None,
    // The network's time now: learnt as a network report, and the modem's clock follows it.
    TimeNow,
    // The network's time as last received: not now, but a plausible one proves that the modem's
    // clock heard the network.
    LastHeard,
};

struct VendorRow {
    const char* name;
    const char* manufacturer;  // in the upper-cased AT+CGMI; nullptr: every modem
    const char* follow;        // the command that makes its clock follow the network; nullptr: none
    const char* query;         // its time query; nullptr: none
    const char* answer;        // the query's answer prefix
    VendorAnswer proof;
    const char* reports[4];  // its unsolicited reports' prefixes (nullptr after the last)
    VendorParser parse;      // of its reports and of its answer
};

std::span<const VendorRow> VendorRows();

// True when `row` is for the modem whose upper-cased AT+CGMI is `manufacturer`.
bool VendorMatches(const VendorRow& row, std::string_view manufacturer);

// The row whose reports or answer prefix start `line`; nullptr for none.
const VendorRow* VendorOfLine(std::string_view line);

// Shared by the parsers: the text after the line's colon, its blanks and its quotes removed.
std::string WholeText(std::string_view line);
// A zone field in quarter hours within a day either way; nullopt beyond it or for no number.
std::optional<int> ZoneField(std::string_view text);
// A number field as given, however large (within +-9999): only its range says whether it is a zone.
std::optional<int> NumberField(const std::vector<std::string>& fields, size_t i);
// The line's fields after its colon.
std::vector<std::string> FieldsOf(std::string_view line);
// "<time><tz>,<dst>" (+QLTS, ^NWTIME): the zone inside the time, the adjustment after the last
// comma.
NitzZone ZoneOfTimeAndAdjustment(std::string_view line);
// 27.007's field forms (vendors/standard.cpp), for the vendors' variants of them: the time of
// `fields` (local, in the zone it carries or the first number after it, or universal when `utc`);
// the offset of "+CTZV: <tz>" or of a time with its zone.
std::optional<std::chrono::sys_seconds> TimeOfFields(std::string_view line, const std::vector<std::string>& fields,
                                                     bool utc);
NitzZone OffsetOfZoneReport(std::string_view line, const std::vector<std::string>& fields);

}  // namespace kalvora::sms

/*
 * Finds which vendor's row a modem line belongs to by its prefix, then has that row's parser read
 * the universal time or the zone from it. The table is constant and nothing is kept between calls,
 * so asking one line for both parses it twice. The helpers at the end cut lines into the fields,
 * text and bounded numbers the parsers work on.
 */
#include "host/sms/vendor.h"

namespace kalvora::sms {

// The parsers, each in its vendor's file.
VendorReading ParseStandard(std::string_view line);    // vendors/standard.cpp
VendorReading ParseIndicators(std::string_view line);  // vendors/indicators.cpp
VendorReading ParseSimcom(std::string_view line);      // vendors/simcom.cpp
VendorReading ParseQuectel(std::string_view line);     // vendors/quectel.cpp
VendorReading ParseHuawei(std::string_view line);      // vendors/huawei.cpp
VendorReading ParseTelit(std::string_view line);       // vendors/telit.cpp

namespace {

using enum VendorAnswer;

// Asked in this order; every row's reports are known from every modem.
constexpr VendorRow kVendors[] = {
    {"27.007", nullptr, nullptr, nullptr, nullptr, None, {"+CTZV:", "+CTZE:", "+CTZEU:", "+CTZDST:"}, ParseStandard},
    {"indicators", nullptr, nullptr, nullptr, nullptr, None, {"+CIEV:", "%CTZV:"}, ParseIndicators},
    {"SIMCom", "SIMCOM", "AT+CLTS=1", nullptr, nullptr, None, {"*PSUTTZ:", "DST:"}, ParseSimcom},
    {"Quectel", "QUECTEL", nullptr, "AT+QLTS=1", "+QLTS:", TimeNow, {}, ParseQuectel},
    {"Huawei", "HUAWEI", nullptr, "AT^NWTIME?", "^NWTIME:", LastHeard, {"^NWTIME:"}, ParseHuawei},
    {"Telit", "TELIT", "AT#NITZ=7,1", nullptr, nullptr, None, {"#NITZ:"}, ParseTelit},
};

}  // namespace

std::span<const VendorRow> VendorRows() {
    return kVendors;
}

// A row without a manufacturer fits every modem; otherwise its name may stand anywhere in the
// text, in the same case.
bool VendorMatches(const VendorRow& row, std::string_view manufacturer) {
    return !row.manufacturer || manufacturer.find(row.manufacturer) != std::string_view::npos;
}

// The first row that matches wins. Quectel lists no reports, so only its answer prefix leads
// there. The colon in each prefix keeps "+CTZE:" from taking a "+CTZEU:" line.
const VendorRow* VendorOfLine(std::string_view line) {
    for (const VendorRow& row : kVendors) {
        for (const char* prefix : row.reports)
            if (prefix && line.starts_with(prefix)) return &row;
        if (row.answer && line.starts_with(row.answer)) return &row;
    }
    return nullptr;
}

std::optional<std::chrono::sys_seconds> ParseNitz(std::string_view line) {
    const VendorRow* row = VendorOfLine(line);
    return row ? row->parse(line).utc : std::nullopt;
}

NitzZone ParseNitzZone(std::string_view line) {
    const VendorRow* row = VendorOfLine(line);
    return row ? row->parse(line).zone : NitzZone{};
}

// ---- shared by the parsers --------------------------------------------------------------------

std::vector<std::string> FieldsOf(std::string_view line) {
    // Only the first colon ends the prefix; those inside a time stay in the fields.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    return SplitFields(line.substr(colon + 1));
}

std::string WholeText(std::string_view line) {
    const size_t colon = line.find(':');
    std::string_view rest = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return TextOf(rest);
}

// Zones a report may name, in quarter hours: the time-stamp range of TS 23.040 9.2.3.11 and the
// +CTZR range of 27.007 (-48..+56) both lie within it. A field beyond it (+CTZV: 999999999) is
// not a zone, and never reaches arithmetic.
std::optional<int> ZoneField(std::string_view text) {
    constexpr int kZoneLimit = 96;
    auto z = ParseInt(TextOf(text));
    if (!z || *z < -kZoneLimit || *z > kZoneLimit) return std::nullopt;
    return z;
}

// A missing field gives nullopt, so parsers can ask for optional trailing fields without checking
// the count first.
std::optional<int> NumberField(const std::vector<std::string>& fields, size_t i) {
    if (i >= fields.size()) return std::nullopt;
    auto n = ParseInt(TextOf(fields[i]));
    if (!n || *n < -9999 || *n > 9999) return std::nullopt;
    return n;
}

NitzZone ZoneOfTimeAndAdjustment(std::string_view line) {
    const std::string whole = WholeText(line);
    const size_t comma = whole.rfind(',');
    // In "18/03/09,12:36:21+4,00" the last comma is at 19, so the time with its zone stands before
    // it and the adjustment 00 after. Without an adjustment the last comma is the one after the
    // date, at 8, and no zone is returned.
    if (comma == std::string::npos || comma < 10) return {};
    NitzZone z;
    if (auto t = ParseModemTime(whole.substr(0, comma))) z.quarters = t->zoneQuarters;
    // Read apart from the time: an unreadable adjustment still leaves the zone found above.
    if (auto d = ParseInt(whole.substr(comma + 1)); d && *d >= -9999 && *d <= 9999) z.dstHours = d;
    return z;
}

}  // namespace kalvora::sms

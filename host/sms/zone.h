// The network's time zone: an IANA zone named from the operator's country (its mobile country
// code) and the local offset and daylight-saving adjustment the network reports, by the system's
// tzdata (zone.tab for each country's zones in its own order, the zones' rules through the C
// library). A zone is claimed only when it cannot be wrong for the next twelve months: every zone
// of the country that matches the report now keeps the same offsets as the first of them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kalvora::sms {

// What the network said: its mobile country code (-1: unknown), its total local offset in quarter
// hours (TS 24.008 10.5.3.8, daylight saving included; nullopt: not reported) and the
// daylight-saving adjustment in hours it says is included (10.5.3.12: 0, 1 or 2; nullopt: not
// reported).
struct ZoneReport {
    int mcc = -1;
    std::optional<int> offsetQuarters;
    std::optional<int> dstHours;
    bool operator==(const ZoneReport&) const = default;
};

// The answer of the rule.
struct ZoneAnswer {
    enum class Kind {
        Unknown,     // nothing to go by: no country, no offset, or an offset that is no zone
        Claimed,     // `zone`, certain for the next twelve months
        NotCertain,  // several zones that part within the year, or none at all (a wrong report)
    } kind = Kind::Unknown;
    std::string zone;                     // Claimed: the zone
    std::vector<std::string> candidates;  // every zone of the countries that matches now
    // NotCertain: the first candidate of each different future, in zone.tab's order.
    std::vector<std::string> distinct;
    std::vector<std::string> countries;  // ISO 3166 codes of the mobile country code
    std::string why;                     // in words, for the trace
    bool operator==(const ZoneAnswer&) const = default;
};

// Where the tzdata is read from: zone.tab and the compiled zones beneath.
inline constexpr char kZoneInfo[] = "/usr/share/zoneinfo";

// The rule, at instant `at` (the network's time), with the tzdata in `zoneinfo`. Thread-safe: the
// zones are read with TZ set for a moment under a lock, and TZ is put back as it was.
ZoneAnswer DecideZone(const ZoneReport& report, std::chrono::sys_seconds at, const std::string& zoneinfo = kZoneInfo);

// The clause for the status row: "zone Europe/Berlin", "zone not certain: Australia/Sydney,
// Australia/Brisbane", "zone not certain: none at +05:00"; empty when Unknown.
std::string ZoneClause(const ZoneAnswer& answer);

// What the SMS service does with a report at the time it answers: decides, writes why to the
// trace, notes the clause for the clock's notice, and with `--zone set` has the system's zone set
// (kernel::ApplyClaimedZone). The answer, for whoever shows it (machine-readable results).
ZoneAnswer TakeZoneReport(const ZoneReport& report, std::chrono::sys_seconds at);
// The last answer TakeZoneReport gave in this run; nullopt before the first.
std::optional<ZoneAnswer> LastZoneAnswer();

}  // namespace kalvora::sms

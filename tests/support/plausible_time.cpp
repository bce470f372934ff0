/*
 * Derives test times from the kernel's clock floor and writes them as text or PDU octets. The day
 * and time builders stack on one another, so a moved floor moves their results together. The text
 * writers share one split into calendar fields, and local forms add the zone's quarter hours to
 * UTC before that split.
 */
#include "tests/support/plausible_time.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "host/kernel/clock_epoch.h"

namespace kalvora::test {

using namespace std::chrono;

sys_days ClockFloor() {
    return kernel::ClockFloor();
}

sys_days PlausibleDay() {
    return ClockFloor() + days{kPlausibleDays};
}

sys_seconds PlausibleTime(seconds timeOfDay) {
    return PlausibleDay() + timeOfDay;
}

int64_t PlausibleUnixSeconds(seconds timeOfDay) {
    return PlausibleTime(timeOfDay).time_since_epoch().count();
}

sys_seconds TooEarlyTime() {
    return kernel::CompiledDay() - days{1} + kPlausibleTimeOfDay;
}

namespace {

struct Civil {
    int year, month, day, hour, minute, second;
};

Civil CivilOf(sys_seconds t) {
    // Flooring, unlike a truncating cast, rounds towards the earlier day, so the remainder stays
    // within 0 to 24 hours even before 1970.
    const sys_days d = floor<days>(t);
    const year_month_day ymd{d};
    const hh_mm_ss hms{t - d};
    return {static_cast<int>(ymd.year()),
            static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())),
            static_cast<int>(hms.hours().count()),
            static_cast<int>(hms.minutes().count()),
            static_cast<int>(hms.seconds().count())};
}

}  // namespace

std::string IsoTime(sys_seconds utc) {
    const Civil c = CivilOf(utc);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return text;
}

std::string NetworkTimeSetting(sys_seconds utc) {
    return "network-time=" + IsoTime(utc);
}

std::string LogDate(sys_seconds utc, int zoneQuarters) {
    // Shifting first lets the date roll over: 23:30 UTC with 4 quarters becomes 00:30 on the next
    // day.
    const Civil c = CivilOf(utc + minutes{15 * zoneQuarters});
    return std::to_string(c.day) + "/" + std::to_string(c.month) + "/" + std::to_string(c.year);
}

std::string LogTime(sys_seconds utc, int zoneQuarters) {
    const Civil c = CivilOf(utc + minutes{15 * zoneQuarters});
    // LogDate gets the unshifted time because it applies the zone itself; passing a shifted one
    // would count the zone twice.
    return std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" + std::to_string(c.second) + " " +
           LogDate(utc, zoneQuarters);
}

std::string ModemTime(sys_seconds utc, int zoneQuarters, int yearDigits) {
    const Civil c = CivilOf(utc + minutes{15 * zoneQuarters});
    char text[32];
    // The year's width comes from yearDigits, but only the value 2 drops the century.
    std::snprintf(text, sizeof text, "%0*d/%02d/%02d,%02d:%02d:%02d", yearDigits,
                  yearDigits == 2 ? c.year % 100 : c.year, c.month, c.day, c.hour, c.minute, c.second);
    return text;
}

gsm::pdu::Timestamp Stamp(sys_seconds utc, int zoneQuarters) {
    auto stamp = gsm::pdu::FromUtc(utc, zoneQuarters);
    if (!stamp) throw std::runtime_error("no PDU time stamp for " + IsoTime(utc) + ": " + stamp.error());
    return *stamp;
}

std::string StampHex(sys_seconds utc, int zoneQuarters) {
    const gsm::pdu::Timestamp s = Stamp(utc, zoneQuarters);
    const int zone = zoneQuarters < 0 ? -zoneQuarters : zoneQuarters;
    const int fields[7] = {s.year % 100, s.month, s.day, s.hour, s.minute, s.second, zone};
    std::string hex;
    for (int i = 0; i < 7; ++i) {
        int low = fields[i] / 10, high = fields[i] % 10;  // the tens digit is the low semi-octet
        // The sign shares the tens digit's semi-octet, so that digit must stay below 8. For -22
        // quarters, 2 becomes A and the octet reads "2A".
        if (i == 6 && zoneQuarters < 0) low |= 0x8;
        char octet[3];
        std::snprintf(octet, sizeof octet, "%X%X", high, low);
        hex += octet;
    }
    return hex;
}

}  // namespace kalvora::test

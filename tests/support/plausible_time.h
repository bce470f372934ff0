// "A plausible time" for tests: a time the program takes as a network time on any build and any
// date (host/kernel/clock_epoch.h), in the forms tests write it. Tests never name such a date
// themselves: a date written in a test expires once the floor passes it.
//
// The time is the floor plus kPlausibleDays days, at 09:05:07 UTC unless told otherwise. Every test
// uses the same day: a run that sets its clock raises the floor of the next run in the same state
// folder to that day, never past it. The floor read here is this process's own (its state folder
// included), which is never below that of a program under test with a fresh state folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/gsm/pdu.h"

namespace kalvora::test {

inline constexpr int kPlausibleDays = 400;
inline constexpr std::chrono::seconds kPlausibleTimeOfDay{9 * 3600 + 5 * 60 + 7};

// The floor this process sees.
std::chrono::sys_days ClockFloor();
// floor + kPlausibleDays.
std::chrono::sys_days PlausibleDay();
// That day at `timeOfDay` (UTC).
std::chrono::sys_seconds PlausibleTime(std::chrono::seconds timeOfDay = kPlausibleTimeOfDay);
// Seconds since 1970 of PlausibleTime().
int64_t PlausibleUnixSeconds(std::chrono::seconds timeOfDay = kPlausibleTimeOfDay);

// A time every build and machine refuses: the day before the compiled day (no floor is lower), at
// 09:05:07 UTC.
std::chrono::sys_seconds TooEarlyTime();

// "YYYY-MM-DDTHH:MM:SSZ"
std::string IsoTime(std::chrono::sys_seconds utc);
// The emulator's setting: "network-time=" and that ISO time.
std::string NetworkTimeSetting(std::chrono::sys_seconds utc = PlausibleTime());
// The program log's date, D/M/YYYY without leading zeros, of `utc` shifted by
// `zoneQuarters` quarter hours.
std::string LogDate(std::chrono::sys_seconds utc = PlausibleTime(), int zoneQuarters = 0);
// The log's whole time, "H:M:S D/M/YYYY" without leading zeros.
std::string LogTime(std::chrono::sys_seconds utc = PlausibleTime(), int zoneQuarters = 0);
// A modem's local time as +CTZE, +QLTS and +CCLK write it: "YY/MM/DD,HH:MM:SS" (yearDigits 2) or
// "YYYY/MM/DD,HH:MM:SS" (yearDigits 4), in the zone given in quarter hours.
std::string ModemTime(std::chrono::sys_seconds utc, int zoneQuarters, int yearDigits = 4);
// The PDU time stamp of `utc` in the zone, and its seven octets as hex (semi-octets swapped, the
// zone's sign in bit 3 of its last octet), as written in a PDU.
gsm::pdu::Timestamp Stamp(std::chrono::sys_seconds utc, int zoneQuarters);
std::string StampHex(std::chrono::sys_seconds utc, int zoneQuarters);

}  // namespace kalvora::test

// What a GNSS receiver says of the time, as pure functions: NMEA 0183 sentences (RMC, ZDA, GGA,
// with their checksums) and the vendors' AT answers that carry the receiver's reading (Quectel
// +QGPSLOC in mode 2, SIMCom +CGPSINFO and the SIM7000 family's +CGNSINF). No I/O, no clock:
// whether a time is believable (a date the receiver made up before its fix) is the caller's to
// judge, after WeekRolloverUndone.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kalvora::gsm::nmea {

using Utc = std::chrono::sys_time<std::chrono::milliseconds>;

// One reading of a receiver.
struct Reading {
    // The date and time it gives, when it gives both (a GGA has no date: only `timeOfDay`).
    std::optional<Utc> utc;
    std::optional<std::chrono::milliseconds> timeOfDay;
    // Whether it says it has a position fix (RMC status A, GGA quality 1 or more, the vendor's
    // fix field); nullopt when the sentence does not say (ZDA).
    std::optional<bool> fix;
};

// A sentence "$ttRMC,...", "$ttZDA,...", "$ttGGA,..." of any talker (GP, GN, GL, GA, BD), with
// or without its line end. A sentence with a "*hh" checksum counts only when the checksum is
// right; one without is refused (receivers on a serial line always send it). nullopt for other
// sentences, a wrong checksum, fields that are not numbers or out of range.
std::optional<Reading> ParseSentence(std::string_view sentence);

// The XOR of the bytes between '$' and '*' (or the end).
unsigned Checksum(std::string_view sentence);

// Quectel "+QGPSLOC: <UTC hhmmss.sss>,<lat>,<lon>,<hdop>,<alt>,<fix 2|3>,<cog>,<spkm>,<spkn>,
// <date ddmmyy>,<nsat>" (the answer of AT+QGPSLOC=2; modes 0 and 1 differ only in the position's
// form). The answer exists only with a fix (before one, the command fails with +CME ERROR: 516).
std::optional<Reading> ParseQgpsloc(std::string_view line);
// SIMCom "+CGPSINFO: <lat>,<N/S>,<log>,<E/W>,<date ddmmyy>,<UTC hhmmss.s>,<alt>,<speed>,<course>";
// every field empty before a fix.
std::optional<Reading> ParseCgpsinfo(std::string_view line);
// SIMCom SIM7000/SIM808 "+CGNSINF: <run>,<fix>,<UTC yyyyMMddhhmmss.sss>,<lat>,<lon>,...".
std::optional<Reading> ParseCgnsinf(std::string_view line);

// A receiver's sentences one after another, as it sends them at each update: a reading whenever
// a line completes one. An RMC is one by itself; a ZDA (time and date, no fix flag) takes the fix
// status of the RMC or GGA of the same second heard before it, else it says none.
class Stream {
public:
    std::optional<Reading> Line(std::string_view line);

private:
    std::optional<std::chrono::milliseconds> fixSecond_;  // the time of day the last fix flag was for
    bool fix_ = false;
};

// A GPS receiver counts weeks in ten bits: one whose firmware predates the latest rollover gives
// a date 1024 weeks (19.6 years) early. A date before `floor` (the earliest true date) that lands
// within the first 512 weeks from it once 1024 weeks are added is taken as such a date and moved
// forward once; any other date is left as it is. So a receiver a day stale is not sent 19.6 years
// ahead, and the GPS epoch 1980-01-06 of a receiver without a fix stays 1980, for the caller to
// refuse.
Utc WeekRolloverUndone(Utc reported, std::chrono::sys_days floor);
inline constexpr std::chrono::weeks kRolloverWeeks{1024};

}  // namespace kalvora::gsm::nmea

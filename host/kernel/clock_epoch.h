// The clock's epoch: the earliest time this machine's clock can rightly show, after the way the
// system manager keeps its own. A network time before it (a modem's factory clock of 1980, 2000
// or 2004) or 15 years or more after it (2080, 9999) is no time and is never set.
//
// The floor is the latest of:
//   - the compiled day: the day of the source itself (SOURCE_DATE_EPOCH, else the last commit's
//     date, else the configure time), never before the project's first release (see
//     cmake/compiled_day.cmake);
//   - the modification time of /usr/lib/clock-epoch (the distribution's epoch);
//   - the modification time of /var/lib/systemd/timesync/clock (the last time the time-sync
//     service knew);
//   - the modification time of `clock-last-set` in Kalvora's state folder: the last time Kalvora
//     itself set the clock (written by every successful SetSystemTime).
//   - the modification time of the file $KALVORA_CLOCK_EPOCH names, when set: a test run moves
//     the floor ahead with it (it can only raise the floor, never lower it).
// The floor is counted in whole days (UTC): a clock set a few seconds ahead by one run never
// refuses the same network time to the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kalvora::kernel {

// Where the floor's files are. A test points them elsewhere; an empty path is not read.
struct ClockEpochFiles {
    std::string distribution = "/usr/lib/clock-epoch";
    std::string timesync = "/var/lib/systemd/timesync/clock";
    std::string lastSet;  // Kalvora's own
    std::string extra;    // $KALVORA_CLOCK_EPOCH

    // The system's two files, `clock-last-set` in this user's state folder (none without one) and
    // the file $KALVORA_CLOCK_EPOCH names.
    static ClockEpochFiles System();
};

// The compiled day, and the fixed minimum it is clamped to.
std::chrono::sys_days CompiledDay();
std::chrono::sys_days FirstReleaseDay();

// The floor: the latest of `compiled` and the files' days.
std::chrono::sys_days ClockFloor(std::chrono::sys_days compiled, const ClockEpochFiles& files);
inline std::chrono::sys_days ClockFloor(const ClockEpochFiles& files = ClockEpochFiles::System()) {
    return ClockFloor(CompiledDay(), files);
}

// The first day no longer taken: 15 years after the floor (the system manager's valid range).
std::chrono::sys_days ClockCeiling(std::chrono::sys_days floor);

// Whether `utc` lies in [floor, ceiling).
bool PlausibleClockTime(std::chrono::sys_time<std::chrono::milliseconds> utc, std::chrono::sys_days floor);

// `clock-last-set` in this user's state folder (empty without one).
std::string LastClockSetFile();
// Keeps `unixMs` as the last time Kalvora set the clock: the modification time of `file`, which
// is made (0600) when missing. False, and traced, when it cannot be kept.
bool NoteClockSet(const std::string& file, int64_t unixMs);

}  // namespace kalvora::kernel

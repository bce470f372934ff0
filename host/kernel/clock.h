// The device clock behind GetSystemTime/SetSystemTime, in UTC. The runtime picks one backend at
// start-up; until it does, the clock is a virtual one that starts at the Linux clock and keeps
// its setting for this process only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/api/types.h"

namespace kalvora::kernel {

// The device clock is the Linux clock plus an offset kept in `<stateDir>/clock`, read now and
// rewritten on every set (temporary file, fsync, rename). A missing or damaged file reads as
// offset 0. Setting needs no privilege.
void UseVirtualClock(std::string stateDir);

// The device clock is the Linux clock itself (clock_settime(CLOCK_REALTIME); setting it needs
// CAP_SYS_TIME, without which SetSystemTime fails with ERROR_PRIVILEGE_NOT_HELD).
void UseSystemClock();

// The device clock is the Linux clock, set by systemd-timedated (org.freedesktop.timedate1 on the
// system bus) as polkit allows: no capability needed. With `interactive` (a terminal is there),
// polkit may ask for a password, and the call waits up to two minutes for it. Not authorised gives ERROR_ACCESS_DENIED,
// timedated's NTP synchronisation on gives ERROR_BUSY (170), no timedated or no system bus gives
// ERROR_SERVICE_DOES_NOT_EXIST (1060); the reason is said on stderr and in the trace.
void UseTimedatedClock(bool interactive);

// The device clock is the Linux clock as chrony keeps it: SetSystemTime sends chrony one sample
// (the time handed over minus the system time now) to its SOCK reference clock at `socketPath`
// and moves no clock itself. No socket gives ERROR_FILE_NOT_FOUND, a socket nobody reads
// ERROR_CONNECTION_REFUSED (1225), a socket this user may not write ERROR_ACCESS_DENIED, a
// chronyd that does not keep up (its queue full; the sender never waits) ERROR_RETRY (1237).
void UseChronyClock(std::string socketPath);
constexpr char kDefaultChronySocket[] = "/run/chrony.kalvora.sock";

// What SetSystemTime does with the chosen backend, in a few words for the host's status row:
// "Device clock", "Linux clock", "Linux clock via timedated" (each: that clock was set) or
// "chrony fed" (a sample was handed to chrony, which decides; no clock moved at once).
std::string ClockDescription();

// Why the installed backend cannot set the time now, asked before anything is spent on a
// setting (the SMS of a time update). Empty when it can, or cannot tell beforehand; a backend
// that cannot tell is asked nothing more and simply tried.
struct ClockRefusal {
    DWORD error;         // the last error SetSystemTime would fail with
    std::string reason;  // in words, for the user
};
std::optional<ClockRefusal> CannotSetClock();

// Where the time that the next SetSystemTime sets comes from, in words ("the service centre's
// report", "network time heard 3 s ago"), for the status row's notice of the setting.
// Told by the service that supplied the time; taken by the next SetSystemTime, successful or not.
// `kind` names the source for machines (see results.h), with the reading's age and margin.
void NoteTimeSource(std::string source, std::string kind = {}, std::optional<int64_t> ageMs = std::nullopt,
                    std::optional<int64_t> marginMs = std::nullopt);

// How long ago the time that the next SetSystemTime sets was heard, told with its source. A
// backend with a freshness bound (chrony: kChronyFreshness) refuses a setting from an older one
// with ERROR_TIMEOUT and says why, rather than being fed a reading carried forward.
void NoteTimeAge(std::chrono::milliseconds age);
constexpr std::chrono::seconds kChronyFreshness{120};

// The service mode's setting: from a reading that was `unixMs` when it arrived, `age` ago, its
// source in words. Moving clocks are set to the reading carried forward to now; chrony is fed
// one sample dated at the arrival. 0, or the last-error code; the status row's notice is given.
DWORD SetClockFromReading(int64_t unixMs, std::chrono::nanoseconds age, std::string source);

// The status row's notice of a setting: "Device clock set: 04:29:07 UTC, 05:29:07 CET, moved
// -0.6 s, from ...": the clock's name, the time set in UTC and in the local zone (left out when
// that is UTC), how far the clock moved, and the source when known, most important first.
// A daemon that was fed (`fed`) moved no clock: "chrony fed: 04:29:07 UTC, offset -0.6 s, ...".
std::string DescribeSetting(std::string_view clock, int64_t unixMs, int64_t movedMs, std::string_view source,
                            bool fed = false);

// The same for a narrow row, the source first: "Network time: Device clock set 04:29:07 UTC,
// 05:29:07 CET, moved -0.6 s"; empty when the source's kind (results.h) is not known.
std::string DescribeSettingBriefly(std::string_view clock, int64_t unixMs, int64_t movedMs, std::string_view sourceKind,
                                   bool fed = false);

// The device clock now (what GetSystemTime reports), saturated to time_point's range.
std::chrono::system_clock::time_point DeviceNow();

// Milliseconds since 1970-01-01 UTC for a valid SYSTEMTIME (years 1601 to 30827, real calendar
// dates, hours 0-23, minutes and seconds 0-59, milliseconds 0-999; wDayOfWeek is ignored).
std::optional<int64_t> SystemTimeToUnixMs(const SYSTEMTIME& time);
// The reverse, with wDayOfWeek filled in (0 is Sunday).
SYSTEMTIME UnixMsToSystemTime(int64_t unixMs);

}  // namespace kalvora::kernel

// The device clock behind GetSystemTime/SetSystemTime, in UTC. The runtime picks one backend at
// start-up; until it does, the clock is a virtual one that starts at the Linux clock and keeps
// its setting for this process only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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
// polkit may ask for a password, and the call waits up to two minutes for it. Not authorised gives ERROR_ACCESS_DENIED, timedated's NTP
// synchronisation on gives ERROR_BUSY (170), no timedated or no system bus gives
// ERROR_SERVICE_DOES_NOT_EXIST (1060); the reason is said on stderr and in the trace.
void UseTimedatedClock(bool interactive);

// The device clock is the Linux clock as chrony keeps it: SetSystemTime sends chrony one sample
// (the time handed over minus the system time now) to its SOCK reference clock at `socketPath`
// and moves no clock itself. No socket gives ERROR_FILE_NOT_FOUND, a socket nobody reads
// ERROR_CONNECTION_REFUSED (1225), a socket this user may not write ERROR_ACCESS_DENIED, a
// chronyd that does not keep up (its queue full; the sender never waits) ERROR_BUSY (170).
void UseChronyClock(std::string socketPath);
constexpr char kDefaultChronySocket[] = "/run/chrony.kalvora.sock";

// What SetSystemTime does with the chosen backend, in a few words for the host's status row:
// "Device clock", "Linux clock", "Linux clock via timedated" (each: that clock was set) or
// "chrony fed" (a sample was handed to chrony, which decides; no clock moved at once).
std::string ClockDescription();

// The device clock now (what GetSystemTime reports), saturated to time_point's range.
std::chrono::system_clock::time_point DeviceNow();

// Milliseconds since 1970-01-01 UTC for a valid SYSTEMTIME (years 1601 to 30827, real calendar
// dates, hours 0-23, minutes and seconds 0-59, milliseconds 0-999; wDayOfWeek is ignored).
std::optional<int64_t> SystemTimeToUnixMs(const SYSTEMTIME& time);
// The reverse, with wDayOfWeek filled in (0 is Sunday).
SYSTEMTIME UnixMsToSystemTime(int64_t unixMs);

}  // namespace kalvora::kernel

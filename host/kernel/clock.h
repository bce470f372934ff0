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

// The device clock now (what GetSystemTime reports), saturated to time_point's range.
std::chrono::system_clock::time_point DeviceNow();

// Milliseconds since 1970-01-01 UTC for a valid SYSTEMTIME (years 1601 to 30827, real calendar
// dates, hours 0-23, minutes and seconds 0-59, milliseconds 0-999; wDayOfWeek is ignored).
std::optional<int64_t> SystemTimeToUnixMs(const SYSTEMTIME& time);
// The reverse, with wDayOfWeek filled in (0 is Sunday).
SYSTEMTIME UnixMsToSystemTime(int64_t unixMs);

}  // namespace kalvora::kernel

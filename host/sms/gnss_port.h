// A GNSS receiver's own NMEA port (a modem's NMEA interface, or any receiver on a serial line):
// its RMC and ZDA sentences read for the time, beside the AT modem's.
#pragma once

#include <chrono>
#include <string>

#include "host/sms/network_time.h"
#include "host/sms/port.h"

namespace kalvora::sms {

// How the time of an NMEA sentence is taken: it arrives a moment after the second it describes
// (the receiver sends it once the fix is computed; tens to a few hundred milliseconds on a serial
// line), so its window is half a second from that second on, at the moment its line ended.
inline constexpr NetworkTime::GnssWindow kNmeaWindow{std::chrono::milliseconds(0), std::chrono::milliseconds(500)};

// Reads `port` for at most `wait` (receivers send once a second) and learns the first reading
// with a fix into `time`. False when none came: no fix, nothing sent, a date refused, or the
// device gone.
bool ReadNmea(Port& port, NetworkTime& time, std::chrono::milliseconds wait);

// The NMEA port the SMS service reads with each time it answers (empty: none), at `baud`.
void SetGnssPort(std::string path, int baud);

}  // namespace kalvora::sms

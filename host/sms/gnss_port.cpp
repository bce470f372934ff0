/*
 * Gathers a port's bytes into lines for an NMEA parser until a reading with a fix is accepted as
 * the time or the wait runs out.
 */
#include "host/sms/gnss_port.h"

#include <array>

#include "host/gsm/nmea.h"
#include "host/kernel/trace.h"

namespace kalvora::sms {

bool ReadNmea(Port& port, NetworkTime& time, std::chrono::milliseconds wait) {
    using std::chrono::milliseconds;
    const auto until = Port::Clock::now() + wait;
    gsm::nmea::Stream stream;
    std::string line;
    std::array<char, 512> buffer{};
    for (;;) {
        const auto now = Port::Clock::now();
        if (now >= until) return false;
        // Rounded up, so that 0.4 ms left asks for a wait of 1 ms and not 0.
        auto n = port.Read(buffer, std::chrono::ceil<milliseconds>(until - now));
        if (!n) return false;
        // Taken before the parsing, so that its cost does not count; lines ended within one read
        // share this moment.
        const int64_t arrived = time.Mark();
        for (size_t i = 0; i < *n; ++i) {
            const char c = buffer[i];
            if (c != '\n' && c != '\r') {
                // A line longer than any sentence (82 characters at most) is not one.
                if (line.size() < 128) line += c;
                continue;
            }
            if (line.empty()) continue;
            auto reading = stream.Line(line);
            line.clear();
            if (!reading || reading->fix != true) continue;
            if (time.LearnGnss(*reading, kNmeaWindow, arrived)) return true;
            trace::Line("sms: GNSS time refused");
        }
    }
}

}  // namespace kalvora::sms

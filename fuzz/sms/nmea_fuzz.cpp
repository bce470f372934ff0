// The GNSS readers fed arbitrary lines: NMEA sentences and the vendors' answers. Whatever reads
// as a sentence has the checksum it carries, and a time of day that agrees with its date's.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/gsm/nmea.h"

namespace nmea = kalvora::gsm::nmea;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto r = nmea::ParseSentence(line)) {
        const size_t star = line.rfind('*');
        if (star == std::string_view::npos) __builtin_trap();
        if (r->utc && r->timeOfDay &&
            (r->utc->time_since_epoch() - std::chrono::floor<std::chrono::days>(*r->utc).time_since_epoch()) !=
                *r->timeOfDay)
            __builtin_trap();
    }
    for (auto parse : {nmea::ParseQgpsloc, nmea::ParseCgpsinfo, nmea::ParseCgnsinf})
        if (auto r = parse(line); r && r->utc) (void)nmea::WeekRolloverUndone(*r->utc, std::chrono::sys_days{});
    return 0;
}

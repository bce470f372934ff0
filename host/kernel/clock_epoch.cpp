/*
 * Works out the span of days in which a clock time is believable, and records the time last set.
 * ClockFloor takes the latest of the compiled day and the days FileDay reads from file times;
 * ClockCeiling derives the end from that floor, and PlausibleClockTime tests against both. A time
 * that NoteClockSet stamps on the LastClockSetFile path comes back through FileDay as a candidate
 * for later floors.
 */
#include "host/kernel/clock_epoch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/kernel/paths.h"
#include "host/kernel/trace.h"

#if !defined(KALVORA_BUILD_DAYS) || !defined(KALVORA_FIRST_RELEASE_DAYS)
#error "KALVORA_BUILD_DAYS and KALVORA_FIRST_RELEASE_DAYS (days since 1970) come from the build"
#endif

namespace kalvora::kernel {
namespace {

using namespace std::chrono;

// The day of a file's modification time; the epoch itself when it is missing or unreadable.
sys_days FileDay(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return sys_days{};
    return floor<days>(sys_seconds{seconds{st.st_mtim.tv_sec}});
}

}  // namespace

ClockEpochFiles ClockEpochFiles::System() {
    ClockEpochFiles files;
    files.lastSet = LastClockSetFile();
    if (const char* extra = std::getenv("KALVORA_CLOCK_EPOCH")) files.extra = extra;
    return files;
}

sys_days CompiledDay() {
    return std::max(sys_days{days{KALVORA_BUILD_DAYS}}, FirstReleaseDay());
}

sys_days FirstReleaseDay() {
    return sys_days{days{KALVORA_FIRST_RELEASE_DAYS}};
}

sys_days ClockFloor(sys_days compiled, const ClockEpochFiles& files) {
    // An unreadable file counts as 1970-01-01, so it cannot pull the result below `compiled`.
    return std::max(
        {compiled, FileDay(files.distribution), FileDay(files.timesync), FileDay(files.lastSet), FileDay(files.extra)});
}

sys_days ClockCeiling(sys_days floor) {
    year_month_day last = year_month_day{floor} + years{15};
    // A floor of 2024-02-29 gives 2039-02-29, which does not exist, so the ceiling becomes
    // 2039-02-28.
    if (!last.ok()) last = last.year() / last.month() / std::chrono::last;  // 29 February
    return sys_days{last};
}

bool PlausibleClockTime(sys_time<milliseconds> utc, sys_days floor) {
    return utc >= floor && utc < ClockCeiling(floor);
}

std::string LastClockSetFile() {
    auto dir = StateDir();
    return dir ? *dir + "/clock-last-set" : std::string();
}

bool NoteClockSet(const std::string& file, int64_t unixMs) {
    if (file.empty()) return false;
    auto opened = OpenRegularFile(file, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
    if (!opened) {
        trace::Line("clock: %s not kept: %s", file.c_str(), std::strerror(opened.error()));
        return false;
    }
    // Rounds down, since tv_nsec may not be negative: -1 ms becomes second -1 plus 999,000,000 ns.
    const int64_t seconds = unixMs / 1000 - (unixMs % 1000 < 0);
    const timespec when{static_cast<time_t>(seconds), static_cast<long>((unixMs - seconds * 1000) * 1'000'000)};
    const timespec times[2] = {when, when};
    const bool kept = ::futimens(*opened, times) == 0;
    // errno is read before close, which could overwrite it.
    if (!kept) trace::Line("clock: %s not kept: %s", file.c_str(), std::strerror(errno));
    ::close(*opened);
    return kept;
}

}  // namespace kalvora::kernel

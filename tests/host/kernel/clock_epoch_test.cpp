// The clock's floor and ceiling: the compiled day, raised by the distribution's epoch file, the
// time-sync service's file and the last time Kalvora set the clock; 15 years of times after it.
#include "host/kernel/clock_epoch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace kalvora::kernel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct EpochCase {
    const char* name;
    sys_days compiled;
    // Days after `compiled` of each file's modification time; none: no file.
    std::optional<int> distribution, timesync, lastSet, extra;
    sys_time<milliseconds> time;
    bool taken;
};

class ClockEpoch : public ::testing::TestWithParam<EpochCase> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kalvora-epoch-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A file whose modification time is `day` at 13:00 UTC.
    std::string Touch(const char* name, sys_days day) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "";
        const timespec t{static_cast<time_t>(sys_seconds{day + 13h}.time_since_epoch().count()), 0};
        const timespec times[2] = {t, t};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }

    std::string dir_;
};

const sys_days kCompiled = CompiledDay();
const sys_days kFirst = FirstReleaseDay();
const sys_days kFactory2004 = sys_days{year{2003} / 12 / 31};  // 2004-01-01 00:00:40 +03:00

sys_time<milliseconds> Years(sys_days from, int n) {
    return sys_days{year_month_day{from} + years{n}} + 12h;
}

TEST_P(ClockEpoch, FloorIsTheLatestSourceAndTheCeiling15YearsOn) {
    const EpochCase& c = GetParam();
    ClockEpochFiles files{dir_ + "/no-distribution", dir_ + "/no-timesync", dir_ + "/no-last-set", ""};
    if (c.distribution) files.distribution = Touch("clock-epoch", c.compiled + days{*c.distribution});
    if (c.timesync) files.timesync = Touch("timesync-clock", c.compiled + days{*c.timesync});
    if (c.extra) files.extra = Touch("test-epoch", c.compiled + days{*c.extra});
    if (c.lastSet) {
        // Written the way a successful clock setting writes it.
        files.lastSet = dir_ + "/clock-last-set";
        const sys_time<milliseconds> set = c.compiled + days{*c.lastSet} + 13h + 250ms;
        ASSERT_TRUE(NoteClockSet(files.lastSet, set.time_since_epoch().count()));
        struct stat st {};
        ASSERT_EQ(::stat(files.lastSet.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, floor<seconds>(set).time_since_epoch().count());
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(PlausibleClockTime(c.time, ClockFloor(c.compiled, files)), c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockEpoch,
    ::testing::Values(
        // SOURCE_DATE_EPOCH=315532800 (1980) is clamped to the first release's day by the build
        // (cmake/compiled_day.cmake, checked by its own test): the factory clocks stay refused.
        EpochCase{"ClampedBuildRefuses2004", kFirst, {}, {}, {}, {}, kFactory2004 + 21h + 40s, false},
        EpochCase{"ClampedBuildRefuses1980", kFirst, {}, {}, {}, {}, sys_days{year{1980} / 1 / 6}, false},
        EpochCase{"ClampedBuildTakesItsFirstDay", kFirst, {}, {}, {}, {}, kFirst + 0ms, true},
        EpochCase{"DayBeforeTheFloor", kCompiled, {}, {}, {}, {}, kCompiled - 1ms, false},
        EpochCase{"FourteenYearsOn", kCompiled, {}, {}, {}, {}, Years(kCompiled, 14), true},
        EpochCase{"SixteenYearsOn", kCompiled, {}, {}, {}, {}, Years(kCompiled, 16), false},
        EpochCase{"FifteenYearsOnIsTheCeiling", kCompiled, {}, {}, {}, {}, Years(kCompiled, 15) - 12h, false},
        EpochCase{"DistributionEpochRaisesIt", kCompiled, 100, {}, {}, {}, kCompiled + days{99}, false},
        EpochCase{"DistributionEpochDayTaken", kCompiled, 100, {}, {}, {}, kCompiled + days{100}, true},
        EpochCase{
            "DistributionEpochMovesTheCeiling", kCompiled, 400, {}, {}, {}, Years(kCompiled, 15) + days{10}, true},
        EpochCase{"OlderDistributionEpochLeavesIt", kCompiled, -400, {}, {}, {}, kCompiled - 1ms, false},
        EpochCase{"TimesyncClockRaisesIt", kCompiled, {}, 30, {}, {}, kCompiled + days{29}, false},
        EpochCase{"LastSetRaisesIt", kCompiled, {}, {}, 50, {}, kCompiled + days{49} + 23h, false},
        EpochCase{"LastSetDayTaken", kCompiled, {}, {}, 50, {}, kCompiled + days{50}, true},
        EpochCase{"TestRunsEpochRaisesIt", kCompiled, {}, {}, {}, 3000, kCompiled + days{2999}, false},
        EpochCase{"TestRunsEpochNeverLowersIt", kCompiled, {}, {}, {}, -3000, kCompiled - days{1}, false},
        EpochCase{"LatestOfThemAll", kCompiled, 10, 20, 5, {}, kCompiled + days{19}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The compiled day is never before the first release, and the system's files are the ones named.
TEST(ClockEpochSystem, CompiledDayAndSystemFiles) {
    EXPECT_GE(CompiledDay(), FirstReleaseDay());
    const ClockEpochFiles files = ClockEpochFiles::System();
    EXPECT_EQ(files.distribution, "/usr/lib/clock-epoch");
    EXPECT_EQ(files.timesync, "/var/lib/systemd/timesync/clock");
    EXPECT_GE(ClockFloor(files), CompiledDay());
    // A test run's epoch file: named by the environment.
    ::setenv("KALVORA_CLOCK_EPOCH", "/nonexistent/epoch", 1);
    EXPECT_EQ(ClockEpochFiles::System().extra, "/nonexistent/epoch");
    ::unsetenv("KALVORA_CLOCK_EPOCH");
}

}  // namespace
}  // namespace kalvora::kernel

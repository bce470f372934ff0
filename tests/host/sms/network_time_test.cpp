// Network time carried forward by a boot clock, and kept for later runs of the same boot only.
#include "host/sms/network_time.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kalvora::sms {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct FakeBoot {
    int64_t ns = 5'000'000'000;
    std::string id = "boot-a";
    NetworkTime::Source Source() {
        return {[this] { return ns; }, [this] { return id; }};
    }
};

struct NetworkTimeTest : ::testing::Test {
    void SetUp() override {
        char tmpl[] = "/tmp/kalvora-nt-XXXXXX";
        dir = ::mkdtemp(tmpl);
        file = dir + "/network-time";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir, file;
    FakeBoot boot;
    const sys_time<milliseconds> t0 = sys_days{2008y / January / 3} + 9h + 5min + 7s;
};

TEST_F(NetworkTimeTest, RunsOnWithTheBootClock) {
    NetworkTime t(file, boot.Source());
    EXPECT_FALSE(t.Now());
    t.Learn(t0);
    boot.ns += 2'500'000'000;
    auto now = t.Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->utc, t0 + 2500ms);
    EXPECT_EQ(now->age, 2500ms);
    // The latest report replaces the earlier one, whatever its time.
    t.Learn(t0 - 1h);
    EXPECT_EQ(t.Now()->utc, t0 - 1h);
}

TEST_F(NetworkTimeTest, LaterRunOfTheSameBootReadsIt) {
    NetworkTime(file, boot.Source()).Learn(t0);
    boot.ns += 60'000'000'000;
    NetworkTime later(file, boot.Source());
    auto now = later.Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->utc, t0 + 60s);
}

TEST_F(NetworkTimeTest, AnotherBootOrADamagedFileKnowsNothing) {
    NetworkTime(file, boot.Source()).Learn(t0);
    boot.id = "boot-b";
    EXPECT_FALSE(NetworkTime(file, boot.Source()).Now());
    boot.id = "boot-a";
    boot.ns = 1;  // a boot clock behind the stored one is another boot too
    EXPECT_FALSE(NetworkTime(file, boot.Source()).Now());
    std::ofstream(file) << "garbage";
    boot.ns = 9'000'000'000;
    EXPECT_FALSE(NetworkTime(file, boot.Source()).Now());
}

TEST_F(NetworkTimeTest, KeptTimeOutsideTheCalendarIsDamage) {
    // A kept file of this boot whose time no source could have given: nothing is known, and
    // carrying it forward must not overflow.
    struct Case {
        const char* ms;
        bool known;
    };
    const Case cases[] = {
        {"9223372036854775807", false},  // the largest 64-bit number
        {"9223372036854775808", false},  // one past it: not a number we read
        {"253402300800000", false},      // 10000-01-01T00:00:00Z
        {"253402300799999", true},       // the last millisecond of 9999
        {"0", false},                    // 1970-01-01T00:00:00Z: a zeroed file
        {"-1", false},
        {"1199351107000", true},  // 2008-01-03T09:05:07Z
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        std::ofstream(file, std::ios::trunc) << "boot-a " << c.ms << " 1000000000\n";
        auto now = NetworkTime(file, boot.Source()).Now();
        ASSERT_EQ(now.has_value(), c.known);
        if (now) {
            EXPECT_EQ(now->utc, sys_time<milliseconds>(milliseconds(std::stoll(c.ms))) + 4s);
        }
    }
}

TEST_F(NetworkTimeTest, UnwritableFolderStillKnowsItForThisRun) {
    NetworkTime t(dir + "/missing/network-time", boot.Source());
    t.Learn(t0);
    EXPECT_EQ(t.Now()->utc, t0);
}

}  // namespace
}  // namespace kalvora::sms

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "host/api/kernel.h"
#include "host/kernel/clock.h"
#include "tests/host/kernel/fixture.h"

namespace {

using kalvora::testing::Child;
using kalvora::testing::TempXdg;
namespace kernel = kalvora::kernel;

SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME t{};
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    t.wMilliseconds = ms;
    return t;
}

int64_t ToMs(const SYSTEMTIME& t) { return kernel::SystemTimeToUnixMs(t).value_or(INT64_MIN); }

int64_t DeviceNowMs() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return ToMs(t);
}

TEST(SystemTimeConversion, KnownPointsAndRoundTrip) {
    EXPECT_EQ(ToMs(Time(1970, 1, 1)), 0);
    EXPECT_EQ(ToMs(Time(1601, 1, 1)), -11644473600000LL);  // the platform's epoch
    tm when{};
    when.tm_year = 2008 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 3;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 7;
    EXPECT_EQ(ToMs(Time(2008, 1, 3, 9, 5, 7, 250)), static_cast<int64_t>(timegm(&when)) * 1000 + 250);
    for (const SYSTEMTIME& t : {Time(2008, 1, 3, 9, 5, 7, 250), Time(1601, 1, 1), Time(30827, 12, 31, 23, 59, 59, 999),
                                Time(2000, 2, 29, 12), Time(1969, 12, 31, 23, 59, 59, 999)}) {
        SYSTEMTIME back = kernel::UnixMsToSystemTime(ToMs(t));
        SYSTEMTIME expected = t;
        expected.wDayOfWeek = back.wDayOfWeek;
        EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    }
    EXPECT_EQ(kernel::UnixMsToSystemTime(ToMs(Time(2008, 1, 3))).wDayOfWeek, 4);  // a Thursday
}

// Invalid times are refused with ERROR_INVALID_PARAMETER by every backend, before anything is set.
TEST(SetSystemTime, InvalidTimesGive87) {
    struct Case {
        const char* name;
        SYSTEMTIME time;
    };
    const Case cases[] = {
        {"month 13", Time(2008, 13, 1)},       {"month 0", Time(2008, 0, 1)},
        {"day 0", Time(2008, 1, 0)},           {"31 February", Time(2008, 2, 31)},
        {"29 February 2007", Time(2007, 2, 29)}, {"29 February 1900", Time(1900, 2, 29)},
        {"31 April", Time(2008, 4, 31)},       {"hour 24", Time(2008, 1, 1, 24)},
        {"minute 60", Time(2008, 1, 1, 0, 60)}, {"second 60", Time(2008, 1, 1, 0, 0, 60)},
        {"ms 1000", Time(2008, 1, 1, 0, 0, 0, 1000)}, {"year 1600", Time(1600, 12, 31)},
        {"year 30828", Time(30828, 1, 1)},
    };
    TempXdg xdg;
    auto check = [&](const char* backend) {
        for (const auto& c : cases) {
            SetLastError(0);
            EXPECT_FALSE(SetSystemTime(&c.time)) << backend << ": " << c.name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << backend << ": " << c.name;
        }
        SetLastError(0);
        EXPECT_FALSE(SetSystemTime(nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    };
    kernel::UseVirtualClock(xdg.root());
    check("virtual");
    EXPECT_FALSE(std::filesystem::exists(xdg.root() + "/clock"));  // nothing was set
    kernel::UseSystemClock();
    check("system");
}

class VirtualClockTest : public ::testing::Test {
protected:
    TempXdg xdg_;
    void SetUp() override { std::filesystem::create_directory(dir_); }
    std::string dir_ = xdg_.root() + "/state";
};

TEST_F(VirtualClockTest, OffsetIsKeptAndReadBackByAFreshProcess) {
    kernel::UseVirtualClock(dir_);
    EXPECT_LT(std::abs(DeviceNowMs() - static_cast<int64_t>(time(nullptr)) * 1000), 5000);
    SYSTEMTIME set = Time(2008, 1, 3, 9, 5, 7);
    set.wDayOfWeek = 77;  // ignored
    ASSERT_TRUE(SetSystemTime(&set));
    const int64_t target = ToMs(Time(2008, 1, 3, 9, 5, 7));
    EXPECT_LT(std::abs(DeviceNowMs() - target), 2000);
    using namespace std::chrono;
    EXPECT_LT(std::abs(duration_cast<milliseconds>(kernel::DeviceNow().time_since_epoch()).count() - target), 2000);

    struct stat st{};
    ASSERT_EQ(stat((dir_ + "/clock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);  // no temporary left

    // The Linux clock itself was not moved back to 2008.
    EXPECT_GT(time(nullptr), 1'600'000'000);

    std::string dir = dir_;
    Child fresh([dir, target](Child&) {
        kernel::UseVirtualClock(dir);
        return std::abs(DeviceNowMs() - target) < 2000 ? 0 : 1;
    });
    EXPECT_EQ(fresh.Wait(), 0);
}

TEST_F(VirtualClockTest, DamagedStateReadsAsNoOffset) {
    for (const char* content : {"", "offset-ms \n", "offset-ms 12x\n", "garbage", "offset-ms 99999999999999999999\n",
                                "offset-ms 5"}) {
        std::ofstream(dir_ + "/clock") << content;
        kernel::UseVirtualClock(dir_);
        EXPECT_LT(std::abs(DeviceNowMs() - static_cast<int64_t>(time(nullptr)) * 1000), 5000) << content;
    }
}

TEST_F(VirtualClockTest, UnsavableSettingIsNotMade) {
    kernel::UseVirtualClock(dir_ + "/missing");
    SYSTEMTIME set = Time(2008, 1, 3);
    SetLastError(0);
    EXPECT_FALSE(SetSystemTime(&set));
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_LT(std::abs(DeviceNowMs() - static_cast<int64_t>(time(nullptr)) * 1000), 5000);
}

// The Linux clock without CAP_SYS_TIME: the child gives up root (or never had it).
TEST(SystemClock, WithoutPrivilegeGives1314AndBadTimesGive87) {
    Child child([](Child&) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
        kernel::UseSystemClock();
        SYSTEMTIME now;
        GetSystemTime(&now);
        if (std::abs(ToMs(now) - static_cast<int64_t>(time(nullptr)) * 1000) > 5000) return 11;
        SetLastError(0);
        if (SetSystemTime(&now) || GetLastError() != ERROR_PRIVILEGE_NOT_HELD) return 12;
        // A valid date the Linux clock cannot take (before 1970): the kernel's EINVAL.
        SYSTEMTIME early = Time(1601, 1, 1);
        SetLastError(0);
        if (SetSystemTime(&early) || GetLastError() != ERROR_INVALID_PARAMETER) return 13;
        return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
}

}  // namespace

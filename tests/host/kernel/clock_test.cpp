#include "host/kernel/clock.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "host/api/kernel.h"
#include "host/kernel/clock_backend.h"
#include "host/kernel/clock_epoch.h"
#include "tests/host/kernel/fixture.h"

namespace {

using kalvora::testing::Child;
using kalvora::testing::TempXdg;
namespace kernel = kalvora::kernel;

// Fills the fields without any range check, so impossible dates such as month 13 reach the code
// under test unchanged. wDayOfWeek stays 0 whatever the date.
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

// A refused conversion becomes INT64_MIN, far below the earliest convertible time, so a comparison
// with a real time fails instead of an exception ending the test.
int64_t ToMs(const SYSTEMTIME& t) {
    return kernel::SystemTimeToUnixMs(t).value_or(INT64_MIN);
}

// Goes through GetSystemTime and therefore shows the time of whichever backend is selected at that
// moment.
int64_t DeviceNowMs() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return ToMs(t);
}

// A Unix datagram socket bound at `path` (as chronyd binds its SOCK reference clock), or -1.
int BoundDatagramSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path) return -1;
    // addr was zeroed and the length check left at least one byte free, so the copied path is
    // already terminated.
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(SystemTimeConversion, KnownPointsAndRoundTrip) {
    EXPECT_EQ(ToMs(Time(1970, 1, 1)), 0);
    // From 1601 to 1970 there are 369 years with 89 leap days: 369 * 365 + 89 = 134774 days, times
    // 86,400,000 ms, before the Unix epoch and hence negative.
    EXPECT_EQ(ToMs(Time(1601, 1, 1)), -11644473600000LL);  // the platform's epoch
    tm when{};
    when.tm_year = 2008 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 3;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 7;
    // timegm reads the fields as UTC, so the expected value does not depend on the machine's time
    // zone. It counts whole seconds, which is why the 250 ms are added separately.
    EXPECT_EQ(ToMs(Time(2008, 1, 3, 9, 5, 7, 250)), static_cast<int64_t>(timegm(&when)) * 1000 + 250);
    // Both ends of the year range, a leap day in a century year, and the last millisecond before
    // 1970. That one is -1 ms and must come back as 23:59:59.999 of the day before; a division
    // that rounds toward zero would put it in 1970.
    for (const SYSTEMTIME& t : {Time(2008, 1, 3, 9, 5, 7, 250), Time(1601, 1, 1), Time(30827, 12, 31, 23, 59, 59, 999),
                                Time(2000, 2, 29, 12), Time(1969, 12, 31, 23, 59, 59, 999)}) {
        SYSTEMTIME back = kernel::UnixMsToSystemTime(ToMs(t));
        SYSTEMTIME expected = t;
        // The conversion works out the weekday, while Time left it 0. Copying it over lets memcmp
        // judge the other fields; the weekday gets its own check below.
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
    // Each row breaks one rule of the calendar or of a field's range. 1900 has no 29 February
    // because a century year is a leap year only when divisible by 400; 1600 and 30828 are the
    // years next to the accepted 1601 to 30827.
    const Case cases[] = {
        {"month 13", Time(2008, 13, 1)},
        {"month 0", Time(2008, 0, 1)},
        {"day 0", Time(2008, 1, 0)},
        {"31 February", Time(2008, 2, 31)},
        {"29 February 2007", Time(2007, 2, 29)},
        {"29 February 1900", Time(1900, 2, 29)},
        {"31 April", Time(2008, 4, 31)},
        {"hour 24", Time(2008, 1, 1, 24)},
        {"minute 60", Time(2008, 1, 1, 0, 60)},
        {"second 60", Time(2008, 1, 1, 0, 0, 60)},
        {"ms 1000", Time(2008, 1, 1, 0, 0, 0, 1000)},
        {"year 1600", Time(1600, 12, 31)},
        {"year 30828", Time(30828, 1, 1)},
    };
    TempXdg xdg;
    // Works on the backend selected last, so every call to check must follow a Use...Clock call.
    // The backend name only labels failures.
    auto check = [&](const char* backend) {
        for (const auto& c : cases) {
            // Cleared for each case, or the code left by the previous one would satisfy the check.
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
    // The daemons are not even asked: no bus at this address, and chrony's socket stays empty.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + xdg.root() + "/no-bus").c_str(), 1);
    kernel::UseTimedatedClock(false);
    check("timedated");
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string socket = xdg.root() + "/chrony.sock";
    int fd = BoundDatagramSocket(socket);
    ASSERT_GE(fd, 0);
    kernel::UseChronyClock(socket);
    check("chrony");
    char byte;
    // The socket was bound before the cases ran, so a sample sent by one of them would be queued
    // here and recv would return 1. MSG_DONTWAIT makes an empty queue return -1 at once.
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), -1);
    close(fd);
    kernel::UseVirtualClock("");
}

// Gives each test its own existing state folder. TempXdg only names the state folder in the
// environment and does not create it, so SetUp has to.
class VirtualClockTest : public ::testing::Test {
protected:
    TempXdg xdg_;
    void SetUp() override { std::filesystem::create_directory(dir_); }
    // Initialised from xdg_, so it must stay declared after it: members are initialised in
    // declaration order.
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

    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/clock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& entry : std::filesystem::directory_iterator(dir_))  // no temporary left
        EXPECT_FALSE(entry.path().filename().string().starts_with("clock.")) << entry.path();
    // The time set is kept as the floor of later network times: the last-set file's mtime.
    ASSERT_EQ(stat(kernel::LastClockSetFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, target / 1000);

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
    for (const char* content :
         {"", "offset-ms \n", "offset-ms 12x\n", "garbage", "offset-ms 99999999999999999999\n", "offset-ms 5",
          // Just beyond ±30000 years (10957275 days), and far beyond.
          "offset-ms 946708560000001\n", "offset-ms -946708560000001\n", "offset-ms 999999999999999999\n"}) {
        std::ofstream(dir_ + "/clock") << content;
        kernel::UseVirtualClock(dir_);
        EXPECT_LT(std::abs(DeviceNowMs() - static_cast<int64_t>(time(nullptr)) * 1000), 5000) << content;
    }
}

TEST_F(VirtualClockTest, UnsavableSettingIsNotMade) {
    // This folder is never created, so the offset cannot be saved. The call must then fail and
    // leave the clock alone, or the device would show a time that the next process does not know.
    kernel::UseVirtualClock(dir_ + "/missing");
    SYSTEMTIME set = Time(2008, 1, 3);
    SetLastError(0);
    EXPECT_FALSE(SetSystemTime(&set));
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_LT(std::abs(DeviceNowMs() - static_cast<int64_t>(time(nullptr)) * 1000), 5000);
}

// The Linux clock without CAP_SYS_TIME: the child gives up root (or never had it).
TEST(SystemClock, WithoutPrivilegeGives1314AndBadTimesGive87) {
    // Codes 10 to 13 name the step that failed; Wait hands them to the final check.
    Child child([](Child&) {
        // The group goes first, because after setuid the process may no longer change it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
        kernel::UseSystemClock();
        SYSTEMTIME now;
        GetSystemTime(&now);
        if (std::abs(ToMs(now) - static_cast<int64_t>(time(nullptr)) * 1000) > 5000) return 11;
        SetLastError(0);
        // Uses the time just read, so a setting that did get through would hardly move the
        // machine's clock.
        if (SetSystemTime(&now) || GetLastError() != ERROR_PRIVILEGE_NOT_HELD) return 12;
        // A valid date the Linux clock cannot take (before 1970): the kernel's EINVAL.
        SYSTEMTIME early = Time(1601, 1, 1);
        SetLastError(0);
        if (SetSystemTime(&early) || GetLastError() != ERROR_INVALID_PARAMETER) return 13;
        return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
}

// chrony's SOCK reference clock reads one datagram per sample, in the machine's layout: a struct
// timeval (the system time of the measurement), a double (true time minus that, in seconds),
// pulse, leap, padding and the magic number 0x534f434b.
struct ChronySample {
    int64_t sec, usec;
    double offset;
    int32_t pulse, leap, pad, magic;
};
// Three 8-byte fields and four 4-byte ones give 24 + 16 = 40 bytes without padding, so the
// datagram can be copied straight over the struct.
static_assert(sizeof(ChronySample) == 40);

TEST(ChronyClock, OneSamplePerSettingAndTheDeviceClockStays) {
    TempXdg xdg;
    const std::string path = xdg.root() + "/chrony.sock";
    int fd = BoundDatagramSocket(path);
    ASSERT_GE(fd, 0);
    kernel::UseChronyClock(path);
    EXPECT_EQ(kernel::ClockDescription(), "chrony fed");
    EXPECT_FALSE(kernel::CannotSetClock()) << "a socket that is read";
    for (const SYSTEMTIME& t : {Time(2030, 1, 3, 9, 5, 7, 250), Time(2000, 1, 1), Time(1601, 1, 1)}) {
        const int64_t target = ToMs(t);
        timeval before{}, after{};
        gettimeofday(&before, nullptr);
        ASSERT_TRUE(SetSystemTime(&t)) << t.wYear;
        gettimeofday(&after, nullptr);
        unsigned char buffer[64];
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        ASSERT_EQ(n, 40) << t.wYear;  // sizeof(struct sock_sample) on this machine
        ChronySample sample;
        std::memcpy(&sample, buffer, sizeof sample);
        EXPECT_EQ(sample.magic, 0x534f434b);
        EXPECT_EQ(sample.pulse, 0);
        EXPECT_EQ(sample.leap, 0);
        EXPECT_EQ(sample.pad, 0);
        // Measured while SetSystemTime ran, and the offset is the time handed over minus it.
        const int64_t us = sample.sec * 1'000'000 + sample.usec;
        EXPECT_GE(us, static_cast<int64_t>(before.tv_sec) * 1'000'000 + before.tv_usec);
        EXPECT_LE(us, static_cast<int64_t>(after.tv_sec) * 1'000'000 + after.tv_usec);
        EXPECT_GE(sample.usec, 0);
        EXPECT_LT(sample.usec, 1'000'000);
        EXPECT_NEAR(sample.offset, static_cast<double>(target * 1000 - us) / 1e6, 1e-6) << t.wYear;
        EXPECT_EQ(recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), -1) << "one sample per setting";
    }
    // The device clock is the Linux clock, not moved by what was fed.
    EXPECT_LT(std::abs(DeviceNowMs() - static_cast<int64_t>(time(nullptr)) * 1000), 5000);
    close(fd);
    kernel::UseVirtualClock("");
}

// Every row of the errno table, each produced for real.
TEST(ChronyClock, SocketsThatTakeNoSampleGiveTheirCode) {
    TempXdg xdg;
    const std::string dir = xdg.root();
    chmod(dir.c_str(), 0755);
    const std::string stale = dir + "/stale.sock", full = dir + "/full.sock", rootOnly = dir + "/root.sock";
    close(BoundDatagramSocket(stale));
    int fullFd = BoundDatagramSocket(full);
    int rootFd = BoundDatagramSocket(rootOnly);
    ASSERT_GE(fullFd, 0);
    ASSERT_GE(rootFd, 0);
    chmod(rootOnly.c_str(), 0755);
    std::ofstream(dir + "/file") << "not a folder";
    SYSTEMTIME t = Time(2030, 1, 3, 9, 5, 7);
    // What the check made beforehand finds, then what the sample's send gives. The check sends
    // nothing, and finds every refusal but a full queue.
    auto send = [&](const std::string& path) {
        kernel::UseChronyClock(path);
        const auto refusal = kernel::CannotSetClock();
        SetLastError(0);
        const DWORD error = SetSystemTime(&t) ? DWORD{0} : GetLastError();
        if (error != kernel::ChronyError(EAGAIN) && (refusal ? refusal->error : 0) != error) return DWORD{1};
        return error;
    };
    struct Case {
        int err;
        const char* what;
        std::function<DWORD()> run;
    };
    const Case cases[] = {
        {ENOENT, "no socket", [&] { return send(dir + "/absent.sock"); }},
        {ENOTDIR, "a file on the way", [&] { return send(dir + "/file/chrony.sock"); }},
        {ECONNREFUSED, "nobody reads it", [&] { return send(stale); }},
        {EAGAIN, "nobody reads it in time",
         [&] {
             // The reader's queue fills up; the sender never waits for it.
             for (int i = 0; i < 100'000; ++i)
                 if (DWORD error = send(full)) return error;
             return DWORD{0};
         }},
        {EACCES, "not writable for this user",
         [&] {
             // Without root: a socket without write permission, even for its owner. Root may write
             // any; a child that gave root up may not write root's socket of mode 0755.
             if (geteuid() != 0) {
                 chmod(rootOnly.c_str(), 0555);
                 return send(rootOnly);
             }
             Child child([&](Child&) {
                 if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 100;
                 return static_cast<int>(send(rootOnly));
             });
             return static_cast<DWORD>(child.Wait());
         }},
    };
    std::set<int> tested;
    for (const auto& c : cases) {
        tested.insert(c.err);
        EXPECT_EQ(c.run(), kernel::ChronyError(c.err)) << c.what;
    }
    // The documented codes, and every row of the table produced above.
    EXPECT_EQ(kernel::ChronyError(ENOENT), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(kernel::ChronyError(ECONNREFUSED), 1225u);
    EXPECT_EQ(kernel::ChronyError(EACCES), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(kernel::ChronyError(EAGAIN), 1237u);  // not 170, timedated's NTP being on
    EXPECT_EQ(kernel::ChronyError(EPROTOTYPE), static_cast<DWORD>(ERROR_GEN_FAILURE));
    for (const auto& row : kernel::ChronyErrors())
        EXPECT_EQ(tested.count(row.err), 1u) << "errno " << row.err;
    close(fullFd);
    close(rootFd);
    kernel::UseVirtualClock("");
}

}  // namespace

// The host's notices: what a clock setting says, a right checked before it is spent, warnings
// held while the terminal is the screen, and the holder's process id in the single-instance lock.
#include "host/kernel/notice.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <linux/capability.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "host/api/kernel.h"
#include "host/kernel/clock.h"
#include "host/kernel/mutex.h"
#include "host/kernel/rights.h"
#include "tests/host/kernel/fixture.h"

namespace {

using kalvora::testing::Child;
using kalvora::testing::TempXdg;

// Sets TZ for one scope.
class Zone {
public:
    // Keeps the previous TZ before overwriting it, then calls tzset so that libc's local-time
    // conversion takes up the new zone.
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // An unset TZ is put back as unset, not as an empty string, since libc reads an empty TZ as
    // UTC but an unset one as the machine's own zone.
    ~Zone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

constexpr int64_t kDec22 = 1797913747000;  // 2026-12-22T04:29:07Z
constexpr int64_t kJul1 = 1782907200000;   // 2026-07-01T12:00:00Z

// One row of the table: the arguments of DescribeSetting and the exact sentence expected. movedMs
// is signed, negative for a move back, and an empty source means the sentence has no "from"
// clause.
struct SettingCase {
    const char* name;
    const char* clock;
    const char* tz;
    int64_t unixMs;
    int64_t movedMs;
    const char* source;
    const char* notice;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure;
// without it the message would show the struct's raw bytes.
void PrintTo(const SettingCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingCases : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SettingCases, SaysWhatWasSet) {
    const SettingCase& c = GetParam();
    // Must be alive during the call below, because the local time and its abbreviation in the
    // sentence come from the process's TZ.
    Zone zone(c.tz);
    EXPECT_EQ(kalvora::kernel::DescribeSetting(c.clock, c.unixMs, c.movedMs, c.source), c.notice);
}

// The rows sit on both sides of each change of unit, and amounts are cut, not rounded. 99,999 ms
// is still "99.9 s", while 100,000 ms becomes "1 min 40 s"; 5,999,999 ms is "99 min 59 s", while
// 6,000,000 ms is 100 minutes and so "1 h 40 min". Moves in days drop the rest: 567,000,000,000 ms
// over 86,400,000 ms a day is 6562.5, shown as 6562. In the UTC zone the local time is left out,
// as it would repeat the first.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingCases,
    ::testing::Values(
        SettingCase{"berlin_winter", "Device clock", "Europe/Berlin", kDec22, -600, "network time heard 0 s ago",
                    "Device clock set: 04:29:07 UTC, 05:29:07 CET, moved -0.6 s, from network time heard 0 s ago"},
        SettingCase{"new_york_summer", "Linux clock", "America/New_York", kJul1, 600, "",
                    "Linux clock set: 12:00:00 UTC, 08:00:00 EDT, moved +0.6 s"},
        SettingCase{"utc_says_it_once", "Device clock", "UTC", kDec22, 0, "",
                    "Device clock set: 04:29:07 UTC, moved 0.0 s"},
        // A move under 0.1 s either way is said without a sign: never "-0.0 s".
        SettingCase{"tiny_move_back", "Device clock", "UTC", kDec22, -40, "",
                    "Device clock set: 04:29:07 UTC, moved 0.0 s"},
        SettingCase{"tenth_back", "Device clock", "UTC", kDec22, -100, "",
                    "Device clock set: 04:29:07 UTC, moved -0.1 s"},
        SettingCase{"just_under_100_s", "Device clock", "UTC", kDec22, 99'999, "",
                    "Device clock set: 04:29:07 UTC, moved +99.9 s"},
        SettingCase{"minutes", "Device clock", "UTC", kDec22, -100'000, "",
                    "Device clock set: 04:29:07 UTC, moved -1 min 40 s"},
        SettingCase{"just_under_100_min", "Device clock", "UTC", kDec22, 5'999'999, "",
                    "Device clock set: 04:29:07 UTC, moved +99 min 59 s"},
        SettingCase{"hours", "Device clock", "UTC", kDec22, 6'000'000, "",
                    "Device clock set: 04:29:07 UTC, moved +1 h 40 min"},
        SettingCase{"days", "Device clock", "UTC", kDec22, -172'800'001, "",
                    "Device clock set: 04:29:07 UTC, moved -2 days"},
        SettingCase{"years_back", "Device clock", "UTC", 1199351107000, -567'000'000'000, "the service centre's report",
                    "Device clock set: 09:05:07 UTC, moved -6562 days, from the service centre's report"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a row of a given width shows of a notice: whole, else the brief form, whole clauses and a
// mark; never a cut without the mark.
struct FitCase {
    const char* name;
    const char* text;
    // The shorter wording tried when text is too wide; empty when there is none, and then text
    // itself is shortened.
    const char* brief;
    // The width in characters, with the ellipsis taking one of them.
    size_t cols;
    const char* shown;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class FitCases : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitCases, ShowWhatFitsWithAMark) {
    EXPECT_EQ(kalvora::notice::Fit(GetParam().text, GetParam().brief, GetParam().cols), GetParam().shown);
}

// 92 characters, so it fits 200 columns but none of the narrower rows that use it.
const char kFull[] = "Device clock set: 09:05:07 UTC, 10:05:07 CET, moved +3 days, from network time heard 0 s ago";
// 72 characters, so it is shown whole at 80 columns. At 44 the first clause takes 43 and the mark
// the last one, an exact fit; at 60 the second clause still fits, giving 58 with the mark.
const char kBrief[] = "Network time: Device clock set 09:05:07 UTC, 10:05:07 CET, moved +3 days";

// A cut falls at a clause's comma, which the mark replaces; only when not even the first clause
// fits is it cut inside, as at 20 columns, where 19 characters and the mark remain. The
// "counts_characters" row would fail if bytes were counted: its result is 4 characters but 8 bytes
// in UTF-8, more than the 6 allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, FitCases,
    ::testing::Values(
        FitCase{"fits", kFull, kBrief, 200, kFull}, FitCase{"exactly", "abc, def", "", 8, "abc, def"},
        FitCase{"brief_whole", kFull, kBrief, 80, kBrief},
        FitCase{"source_first", kFull, kBrief, 60, "Network time: Device clock set 09:05:07 UTC, 10:05:07 CET\u2026"},
        FitCase{"first_clause_and_mark", kFull, kBrief, 44, "Network time: Device clock set 09:05:07 UTC\u2026"},
        FitCase{"first_clause_cut", kFull, kBrief, 20, "Network time: Devic\u2026"},
        FitCase{"no_brief_clauses", kFull, "", 50, "Device clock set: 09:05:07 UTC, 10:05:07 CET\u2026"},
        FitCase{"one_long_clause", "no right to set the Linux clock (CAP_SYS_TIME is not held)", "", 20,
                "no right to set the\u2026"},
        FitCase{"counts_characters", "\u00e9t\u00e9, hiver", "", 6, "\u00e9t\u00e9\u2026"},
        FitCase{"one_column", "abc", "", 1, "\u2026"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BriefSetting, PutsTheSourceFirst) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(kalvora::kernel::DescribeSettingBriefly("Device clock", kDec22, -600, "network-report"),
              "Network time: Device clock set 04:29:07 UTC, moved -0.6 s");
    // The last argument changes "moved" to "offset", for a clock that is fed a sample and not
    // itself moved.
    EXPECT_EQ(kalvora::kernel::DescribeSettingBriefly("chrony fed", kDec22, 600, "status-report", true),
              "Service centre's stamp: chrony fed 04:29:07 UTC, offset +0.6 s");
    // With no source there is nothing to put first, so the brief form is empty and Fit falls back
    // to shortening the full text.
    EXPECT_EQ(kalvora::kernel::DescribeSettingBriefly("Device clock", kDec22, 0, ""), "");
}

SYSTEMTIME Dec22() {
    return kalvora::kernel::UnixMsToSystemTime(kDec22);
}

class ClockNoticeTest : public ::testing::Test {
protected:
    // The current notice belongs to the process, not to a test, so one left by an earlier test
    // would break the checks for an empty notice.
    void SetUp() override { kalvora::notice::Clear(); }
    TempXdg xdg_;
};

// A setting's notice names the source told just before it, and only that once.
TEST_F(ClockNoticeTest, SettingSaysItsSourceOnce) {
    Zone zone("UTC");
    kalvora::kernel::UseVirtualClock(xdg_.root());
    kalvora::kernel::NoteTimeSource("the service centre's report");
    const SYSTEMTIME t = Dec22();
    ASSERT_TRUE(SetSystemTime(&t));
    const std::string first = kalvora::notice::Current();
    // Only the start and the end are compared: the amount moved depends on the real time at which
    // the test runs.
    EXPECT_EQ(first.rfind("Device clock set: 04:29:07 UTC, moved ", 0), 0u) << first;
    EXPECT_TRUE(first.ends_with(", from the service centre's report")) << first;
    // The first setting used up the source, so the same time set again must give a notice without
    // a "from" clause.
    ASSERT_TRUE(SetSystemTime(&t));
    const std::string second = kalvora::notice::Current();
    EXPECT_EQ(second.rfind("Device clock set: 04:29:07 UTC, moved ", 0), 0u) << second;
    EXPECT_EQ(second.find("from"), std::string::npos) << second;
}

// The virtual clock always takes a setting; a refused invalid time leaves the notice alone.
TEST_F(ClockNoticeTest, VirtualClockNeverRefusesBeforehand) {
    kalvora::kernel::UseVirtualClock(xdg_.root());
    EXPECT_FALSE(kalvora::kernel::CannotSetClock());
    SYSTEMTIME bad = Dec22();
    bad.wMonth = 13;
    EXPECT_FALSE(SetSystemTime(&bad));
    // Still empty from SetUp: month 13 is refused as a bad argument, which is not reported as a
    // failed clock setting.
    EXPECT_EQ(kalvora::notice::Current(), "");
}

// Takes CAP_SYS_TIME from the calling process for good; false if a step fails. The present sets
// are read first and written back with one bit cleared, so the other capabilities stay as they
// were.
bool DropSysTime() {
    if (::prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 splits the capabilities over two 32-bit words; CAP_TO_INDEX picks the word and
    // CAP_TO_MASK the bit. CAP_SYS_TIME is number 25, so word 0, bit 25.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // Effective and permitted are cleared together: the kernel refuses an effective bit that is
    // not permitted, and a bit left in permitted could be raised again.
    data[CAP_TO_INDEX(CAP_SYS_TIME)].effective &= ~CAP_TO_MASK(CAP_SYS_TIME);
    data[CAP_TO_INDEX(CAP_SYS_TIME)].permitted &= ~CAP_TO_MASK(CAP_SYS_TIME);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The Linux clock without CAP_SYS_TIME is known to refuse before anything is tried, and the
// failed setting says why; with the capability nothing is refused beforehand, also once it is
// only permitted (as from start-up on, which empties the effective set).
TEST_F(ClockNoticeTest, SystemClockWithoutTheRightRefusesBeforehand) {
    KALVORA_REQUIRE(::geteuid() == 0, "needs root to hold and drop CAP_SYS_TIME");
    kalvora::kernel::UseSystemClock();
    EXPECT_FALSE(kalvora::kernel::CannotSetClock());  // root holds it
    // Done in a forked child because a dropped capability cannot be regained, and later tests in
    // this process may need it. Expectations failing in the child would not reach the parent's
    // results, so each step has its own exit code, which Wait() hands back.
    Child child([](Child&) {
        kalvora::kernel::DropEffectiveRights();
        if (kalvora::kernel::CannotSetClock()) return 9;
        if (!DropSysTime()) return 10;
        auto refusal = kalvora::kernel::CannotSetClock();
        if (!refusal) return 11;
        if (refusal->error != ERROR_PRIVILEGE_NOT_HELD) return 12;
        if (refusal->reason.find("CAP_SYS_TIME") == std::string::npos) return 13;
        kalvora::notice::HoldStderr(true);  // keep the test's output clean
        const SYSTEMTIME t = Dec22();
        if (SetSystemTime(&t) || GetLastError() != ERROR_PRIVILEGE_NOT_HELD) return 14;
        // The notice after the failed setting repeats the reason given beforehand word for word,
        // with the outcome added.
        if (kalvora::notice::Current() != refusal->reason + "; the clock is unchanged") return 15;
        return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
    // The chosen clock holds for the whole process, so leave the virtual one behind and not the
    // real Linux clock.
    kalvora::kernel::UseVirtualClock(xdg_.root());
}

// Read the other end of a pipe that stands in for stderr.
class CapturedStderr {
public:
    // Descriptor 2 becomes the pipe's one write end, as the original is closed after dup2. Nothing
    // reads until Take(), so the captured text has to fit in the pipe's buffer or the writer would
    // block.
    CapturedStderr() {
        EXPECT_EQ(::pipe(fds_), 0);
        saved_ = ::dup(2);
        ::dup2(fds_[1], 2);
        ::close(fds_[1]);
    }
    ~CapturedStderr() { Release(); }
    // Call once: it closes the read end. Release() comes first because, while descriptor 2 still
    // holds the write end open, the read loop would never see the end of the stream and would
    // hang.
    std::string Take() {
        Release();
        std::string out;
        char buffer[256];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<size_t>(n));
        ::close(fds_[0]);
        return out;
    }

private:
    // Runs from both Take() and the destructor; the saved_ check makes the second call do nothing.
    void Release() {
        if (saved_ < 0) return;
        // Text still buffered must go into the pipe before descriptor 2 points back at the real
        // stderr.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    int fds_[2]{-1, -1};
    // A duplicate of the real stderr while capturing, -1 once it has been put back.
    int saved_ = -1;
};

TEST(Notice, WarningsWaitWhileStderrIsHeld) {
    CapturedStderr err;
    kalvora::notice::HoldStderr(true);
    kalvora::notice::Warn("first");
    kalvora::notice::Warn("second");
    // Holding delays only the output: the current notice changes at once.
    EXPECT_EQ(kalvora::notice::Current(), "second");
    // Letting go writes the held warnings in the order they came, so both stand before "third" in
    // the captured text.
    kalvora::notice::HoldStderr(false);
    kalvora::notice::Warn("third");
    EXPECT_EQ(err.Take(), "kalvora: first\nkalvora: second\nkalvora: third\n");
    kalvora::notice::Clear();
    EXPECT_EQ(kalvora::notice::Current(), "");
}

class HolderTest : public ::testing::Test {
protected:
    TempXdg xdg_;
};

// The holder of a named mutex leaves its process id in the lock file; a later creator reads it.
TEST_F(HolderTest, SecondCreatorLearnsTheHoldersProcessId) {
    HANDLE mine = CreateMutexW(nullptr, FALSE, u"HolderTest");
    ASSERT_NE(mine, nullptr);
    // A mutex this process holds itself does not count as held elsewhere.
    EXPECT_FALSE(kalvora::kernel::NamedMutexHeldElsewhere());
    std::ifstream file(xdg_.root() + "/run/kalvora/mutex-HolderTest");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), std::to_string(::getpid()) + "\n");
    // Taken before the fork, since getpid() in the child would give the child's own id.
    const pid_t parent = ::getpid();
    Child child([parent](Child&) {
        HANDLE h = CreateMutexW(nullptr, FALSE, u"HolderTest");
        // Creating a name already held still gives a valid handle; only the last error tells the
        // second creator that it is not the first.
        if (!h || GetLastError() != ERROR_ALREADY_EXISTS) return 10;
        auto holder = kalvora::kernel::NamedMutexHeldElsewhere();
        return holder && *holder == parent ? 0 : 11;
    });
    EXPECT_EQ(child.Wait(), 0);
    CloseHandle(mine);
    // Free again: the next creator holds it and finds no one else.
    HANDLE again = CreateMutexW(nullptr, FALSE, u"HolderTest");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The id found must be that of a present holder: after the close and the new creation, none is
    // reported.
    EXPECT_FALSE(kalvora::kernel::NamedMutexHeldElsewhere());
    CloseHandle(again);
}

}  // namespace

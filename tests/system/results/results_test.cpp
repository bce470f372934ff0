// What a run tells a user who was not watching, headless: the exit status of every kind of run
// (a step held, a step failed, misuse, another instance), a clock right checked before the SMS
// is sent, the emulator's own registry and state, the status row's notice of a clock setting,
// screen dumps on their own lines, and kalvora-modem's --help and --version.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <linux/capability.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/plausible_time.h"
#include "tests/support/process.h"
#include "tests/support/require.h"

namespace kalvora::testing {
namespace {

using namespace std::chrono_literals;

const std::string kNetwork = "emulator:" + kalvora::test::NetworkTimeSetting();

// The registry file's text of a stored destination number (UTF-16 bytes and one zero byte).
std::string NumberValue(const std::string& number) {
    std::string hex;
    char byte[8];
    for (char c : number) {
        std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(c));
        hex += byte;
    }
    return "\"DestPhoneNumber\"=hex:" + hex + "00";
}

void WriteNumber(const std::string& file, const std::string& number) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream reg(file);
    reg << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kalvora]\n"
        << NumberValue(number) << "\n";
}

// In a child about to run the program: `cap` gone from every set, for good.
bool DropCapability(int cap) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, cap, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    data[CAP_TO_INDEX(cap)].permitted &= ~CAP_TO_MASK(cap);
    data[CAP_TO_INDEX(cap)].inheritable &= ~CAP_TO_MASK(cap);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// In a child: a network namespace of its own, loopback up, unprivileged ICMP closed.
bool OwnNetworkWithoutIcmp() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << "1 0\n";
    range.close();
    return up && range.good() && DropCapability(CAP_NET_RAW);
}

class Results : public ::testing::Test {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(::access(k_.exe().c_str(), X_OK) == 0, "the kalvora executable is not built");
    }

    // kalvora --ui headless ARGS in a child prepared by `prepare`.
    ProcessResult Prepared(std::vector<std::string> args, const std::function<bool()>& prepare,
                           const std::string& script = "", std::chrono::milliseconds limit = 40s) {
        std::vector<std::string> argv{k_.exe(), "--ui", "headless"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, k_.env(), script, limit, prepare);
    }

    std::string Path(const std::string& relative) const { return k_.dir() / relative; }

    Kalvora k_;
};

// ---- the exit status --------------------------------------------------------------------------

struct StatusCase {
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    std::string out;  // a regular expression over stdout
    std::string err;  // a regular expression over stderr
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitStatus : public Results, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatus, FollowsWhatTheRunReported) {
    const StatusCase& c = GetParam();
    const auto r = k_.Headless(c.args, "", 30s);
    EXPECT_EQ(r.exitCode, c.exitStatus) << r.out << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.err))) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    ::testing::Values(StatusCase{"StepsHeld",
                                 {"--modem", kNetwork, "--menu", "Get time(No SMS)"},
                                 0,
                                 "Phone time has been updated to 9:5:7 " + kalvora::test::LogDate(),
                                 "^$"},
                      StatusCase{"NoModem",
                                 {"--modem", "/dev/nonexistent", "--menu", "Get time(No SMS)"},
                                 1,
                                 "C: 0x48f F: SmsGetTime\n",
                                 "^$"},
                      StatusCase{"FailureAfterSuccess",
                                 {"--modem", "/dev/nonexistent", "--command", "40008", "--menu", "Get time(No SMS)"},
                                 1,
                                 "(.|\n)*C: 0x48f F: SmsGetTime\n",
                                 "^$"},
                      StatusCase{"UnknownMenuItem",
                                 {"--modem", kNetwork, "--menu", "Get Infoo"},
                                 2,
                                 "",
                                 "^kalvora: no menu item 'Get Infoo' on the screen\n$"},
                      StatusCase{"MisuseOutweighsAFailedStep",
                                 {"--modem", "/dev/nonexistent", "--menu", "Get time(No SMS)", "--menu", "Get Infoo"},
                                 2,
                                 "C: 0x48f F: SmsGetTime\n",
                                 "no menu item 'Get Infoo'"},
                      StatusCase{"UnknownOption", {"--bogus"}, 2, "", "^kalvora: unknown option '--bogus'\n"},
                      StatusCase{"BadValue", {"--clock", "sundial"}, 2, "", "^kalvora: --clock takes"}),
    [](const auto& info) { return std::string(info.param.name); });

// No delivery report within 25 seconds: the run goes on and sets the clock, but a step failed.
TEST_F(Results, ReportTimeOutIsAFailedStep) {
    WriteNumber(Path("state/kalvora/emulator/registry.reg"), "+15550100");
    const auto r =
        k_.Headless({"--modem", std::string(kNetwork) + ",report=none", "--menu", "Get time from SMSC"}, "", 60s);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("Waiting for delivery report...\nC: 0x5b4 F: SmsGetMessageStatus\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Your time has been updated\n"), std::string::npos) << r.out;
}

// ICMP refused (no CAP_NET_RAW, unprivileged ICMP closed): the ping's failure text.
TEST_F(Results, NoIcmpRightIsAFailedStep) {
    KALVORA_REQUIRE(::geteuid() == 0, "needs root for a network namespace and capabilities");
    const auto r = Prepared({"--command", "40013", "--script", "-"}, OwnNetworkWithoutIcmp, "key F1\n");
    ASSERT_NE(r.exitCode, 121) << "the child could not be prepared";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("E: IcmpCreateFile C: 0x5\n"), std::string::npos) << r.out;
}

// A second start hands over to the running instance: exit status 3, and stderr names the
// running instance's process id; the running one hears of it.
TEST_F(Results, SecondInstanceSaysWhoRuns) {
    const std::string trace = Path("first.trace");
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const pid_t first = ::fork();
    if (first == 0) {
        ::dup2(in[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        for (const auto& [key, v] : k_.env())
            ::setenv(key.c_str(), v.c_str(), 1);
        ::execl(k_.exe().c_str(), k_.exe().c_str(), "--ui", "headless", "--trace", trace.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    auto published = [&] { return ReadFile(trace).find(": published") != std::string::npos; };
    for (int i = 0; i < 500 && !published(); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(published()) << ReadFile(trace);

    const auto second = k_.Headless({"--menu", "Get info"}, "", 10s);
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_EQ(second.err, "kalvora: another instance is running (process id " + std::to_string(first) +
                              "); it was asked to come forward\n");
    EXPECT_EQ(second.out, "");  // it ran nothing itself

    bool heard = false;
    for (int i = 0; i < 250 && !heard; ++i) {
        heard = std::regex_search(ReadFile(trace), std::regex("\nnotice Brought forward by a new start, pid [0-9]+\n"));
        if (!heard) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(heard) << ReadFile(trace);
    ::close(in[1]);  // the end of its script: it closes
    int status = -1;
    ::waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---- a right checked before it is spent -------------------------------------------------------

struct RightCase {
    const char* name;
    const char* menu;
    std::string out;
    std::string err;
};

void PrintTo(const RightCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockRight : public Results, public ::testing::WithParamInterface<RightCase> {};

// With --clock system and no CAP_SYS_TIME, no clock command sends anything to the modem: the
// time update's SMS is refused before the modem sees it.
TEST_P(ClockRight, NothingIsSentWithoutTheRight) {
    KALVORA_REQUIRE(::geteuid() == 0, "needs root to hold and drop CAP_SYS_TIME");
    WriteNumber(Path("state/kalvora/emulator/registry.reg"), "+15550100");
    const std::string trace = Path("trace");
    const auto r = Prepared({"--clock", "system", "--modem", kNetwork, "--trace", trace, "--menu", GetParam().menu},
                            [] { return DropCapability(CAP_SYS_TIME); });
    ASSERT_NE(r.exitCode, 121) << "the child could not be prepared";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, GetParam().err);
    const std::string t = ReadFile(trace);
    EXPECT_NE(t.find("AT+CMGF"), std::string::npos) << "the trace shows the modem's traffic:\n" << t;
    EXPECT_EQ(t.find("AT+CMGS"), std::string::npos) << t;
    EXPECT_EQ(t.find("clock-set"), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ClockRight,
    ::testing::Values(
        RightCase{"BySms", "Get time from SMSC", "Phone number: +15550100\nC: 0x522 F: SmsSendMessage\n",
                  "kalvora: no right to set the Linux clock (CAP_SYS_TIME is not held); the SMS was not sent\n"},
        RightCase{"WithoutSms", "Get time(No SMS)", "C: 0x522 F: SetSystemTime\n",
                  "kalvora: no right to set the Linux clock (CAP_SYS_TIME is not held); the clock is unchanged\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the emulator apart -------------------------------------------------------------------------

const char kTypeNumber[] = "menu Settings\nkey DOWN\ntype +15550199\nkey F1\nscreen\n";

// The device clock's file, damaged or set far away: an offset within ±30000 years is the device
// clock, which the title bar shows however far it is; one beyond it reads as none (the title
// bar shows the Linux clock's minute).
TEST_F(Results, ClockFileBeyondThirtyThousandYearsReadsAsNoOffset) {
    enum Shown { kLinuxMinute, kAnotherMinute, kSomeMinute };
    const struct Case {
        const char* what;
        const char* offset;
        Shown shown;
    } cases[] = {
        {"13 hours on", "46800000", kAnotherMinute},
        // Beyond time_point's ±292 years: the clock shown is where DeviceNow saturates.
        {"1000 years on", "31556952000000", kSomeMinute},
        {"1000 years back", "-31556952000000", kSomeMinute},
        {"just beyond 30000 years", "946708560000001", kLinuxMinute},
        {"far beyond", "-999999999999999999", kLinuxMinute},
    };
    k_.env()["TZ"] = "UTC";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(Path("state/kalvora/emulator"));
        std::ofstream(Path("state/kalvora/emulator/clock")) << "offset-ms " << c.offset << "\n";
        auto linuxMinutes = [] {
            const time_t now = ::time(nullptr);
            tm utc{};
            ::gmtime_r(&now, &utc);
            char text[8];
            std::strftime(text, sizeof text, "%H:%M", &utc);
            return std::string(text);
        };
        const std::string before = linuxMinutes();
        auto r = k_.Headless({"--script", "-"}, "screen\n");
        const std::string after = linuxMinutes();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string screen = ScreenDump(r.out);
        const std::string title = screen.substr(0, screen.find('\n'));
        ASSERT_TRUE(std::regex_search(title, std::regex("[0-9]{2}:[0-9]{2} *$"))) << title;
        const std::string shown = title.substr(title.find_last_of(':') - 2, 5);
        if (c.shown != kSomeMinute) {
            EXPECT_EQ(shown == before || shown == after, c.shown == kLinuxMinute) << title;
        }
    }
}

// Trying the emulator never touches the user's own registry or state.
TEST_F(Results, EmulatorKeepsItsOwnRegistryAndState) {
    const std::string own = Path("config/kalvora/registry.reg");
    WriteNumber(own, "+4917012345");
    const std::string before = ReadFile(own);
    const auto stamp = std::filesystem::last_write_time(own);

    auto r = k_.Headless({"--modem", kNetwork, "--script", "-"},
                         std::string(kTypeNumber) + "menu Get time(No SMS)\nscreen\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(own), before);
    EXPECT_EQ(std::filesystem::last_write_time(own), stamp);
    EXPECT_NE(ReadFile(Path("state/kalvora/emulator/registry.reg")).find(NumberValue("+15550199")), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(Path("state/kalvora/emulator/clock")));
    EXPECT_FALSE(std::filesystem::exists(Path("state/kalvora/clock")));
    EXPECT_FALSE(std::filesystem::exists(Path("state/kalvora/network-time")));
    // The title bar says which modem this is.
    const std::string screen = ScreenDump(r.out);
    EXPECT_NE(screen.substr(0, screen.find('\n')).find("[emulator]"), std::string::npos) << screen;
}

TEST_F(Results, EmulatorLeavesNoRegistryWhereThereWasNone) {
    auto r = k_.Headless({"--script", "-"}, kTypeNumber);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(Path("config/kalvora/registry.reg")));
    EXPECT_NE(ReadFile(Path("state/kalvora/emulator/registry.reg")).find(NumberValue("+15550199")), std::string::npos);
}

// A number typed in Settings that the registry cannot take is said on the status row and
// stderr, and the run fails (status 1); the file in the registry's place is left as it is.
TEST_F(Results, NumberThatCannotBeStoredIsSaidAndFailsTheRun) {
    KALVORA_REQUIRE(::geteuid() == 0, "needs root to mount a read-only and a full tmpfs");
    const std::string mnt = Path("mnt");
    std::filesystem::create_directories(mnt);
    // In the child, before the program runs: a tmpfs of its own at mnt, read-only or full.
    auto tmpfs = [mnt](bool readOnly) {
        return [mnt, readOnly] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return false;
            if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8k,mode=0755") != 0) return false;
            if (readOnly) {
                // A number stored before, which stays.
                WriteNumber(mnt + "/registry.reg", "+15550100");
                return ::mount(mnt.c_str(), mnt.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                       ::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
            }
            // Filled up to the last byte.
            const int fd = ::open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const std::string block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            while (::write(fd, "x", 1) > 0) {
            }
            ::close(fd);
            return true;
        };
    };
    const std::string fifo = Path("fifo.reg"), folder = Path("folder.reg"), dangling = Path("dangling.reg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::symlink("nowhere/registry.reg", dangling.c_str()), 0);
    const struct Case {
        const char* what;
        std::string registry;
        std::function<bool()> prepare;
        std::string said;  // on stderr after "kalvora: "
    } cases[] = {
        {"a FIFO", fifo, {}, "the registry cannot be read: " + fifo + ": it is a FIFO, not a regular file"},
        {"a folder", folder, {}, "the registry cannot be read: " + folder + ": it is a folder, not a regular file"},
        {"a device",
         "/dev/null",
         {},
         "the registry cannot be read: /dev/null: it is a character device, not a regular file"},
        {"a dangling link",
         dangling,
         {},
         "the registry cannot be written: " + dangling + ": the symbolic link leads nowhere"},
        {"a read-only folder", mnt + "/registry.reg", tmpfs(true),
         "the setting was not stored: " + mnt + "/registry.reg: Read-only file system"},
        {"a full disk", mnt + "/registry.reg", tmpfs(false),
         "the registry cannot be written: " + mnt + "/registry.reg: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = Prepared({"--registry", c.registry, "--screen", "200x20", "--script", "-"}, c.prepare,
                                "menu Settings\nkey DOWN\ntype +15550199\nkey F1\nscreen\n");
        ASSERT_NE(r.exitCode, 121) << "the child could not be prepared";
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("kalvora: " + c.said + "\n"), std::string::npos) << r.err;
        const std::string screen = ScreenDump(r.out);
        EXPECT_NE(screen.find(c.said.substr(0, 40)), std::string::npos) << screen;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("nowhere"))) << "a file was made where the link points";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A registry file over 16 MiB is damaged: storing a number keeps it as FILE.bad (the same
// bytes, not read) and writes a fresh registry with the number.
TEST_F(Results, OversizedRegistryIsKeptAsBadAndReplaced) {
    const std::string named = Path("big.reg");
    {
        std::ofstream big(named);
        big << "Windows Registry Editor Version 5.00\n\n";
        const std::string line(1023, ';');
        for (int i = 0; i < 17 * 1024; ++i)
            big << line << "\n";
    }
    const auto size = std::filesystem::file_size(named);
    ASSERT_GT(size, 16u * 1024 * 1024);
    auto r = k_.Headless({"--registry", named, "--script", "-"}, "menu Settings\nkey DOWN\ntype +15550199\nkey F1\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadFile(named).find(NumberValue("+15550199")), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(named + ".bad"));
    EXPECT_EQ(std::filesystem::file_size(named + ".bad"), size);
}

// --registry still names the file, emulator or not; a real modem uses the user's own by default.
TEST_F(Results, RegistryOptionAndRealModemsUseTheNamedFiles) {
    const std::string named = Path("named.reg");
    auto r = k_.Headless({"--registry", named, "--script", "-"}, kTypeNumber);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadFile(named).find(NumberValue("+15550199")), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Path("state/kalvora/emulator/registry.reg")));

    auto real = k_.Headless({"--modem", "/dev/nonexistent", "--script", "-"}, kTypeNumber);
    ASSERT_EQ(real.exitCode, 0) << real.err;
    EXPECT_NE(ReadFile(Path("config/kalvora/registry.reg")).find(NumberValue("+15550199")), std::string::npos);
    const std::string screen = ScreenDump(real.out);
    EXPECT_EQ(screen.find("[emulator]"), std::string::npos) << screen;
}

// ---- the status row ---------------------------------------------------------------------------

// The second row from the bottom of a screen dump.
std::string StatusRow(const std::string& screen) {
    std::vector<std::string> rows;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    return rows.size() >= 2 ? rows[rows.size() - 2] : "";
}

// After a clock setting the status row says what was set, in UTC and local time, and how far the
// clock moved; the next command clears it.
TEST_F(Results, StatusRowTellsWhatTheClockWasSetTo) {
    k_.env()["TZ"] = "Europe/Berlin";
    auto r = k_.Headless({"--modem", kNetwork, "--screen", "100x20", "--script", "-"},
                         "menu Get time(No SMS)\nscreen\nmenu Routing table\nscreen\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string after = StatusRow(ScreenDump(r.out, 0));
    EXPECT_TRUE(
        std::regex_match(after, std::regex("Device clock set: 09:05:07 UTC, 10:05:07 CET, moved [-+][0-9]+ days, "
                                           "from network time heard [0-9]+ s ago")))
        << after;
    EXPECT_EQ(StatusRow(ScreenDump(r.out, 1)), "");
}

// A narrow row says the source first, then the clauses that fit, whole, and marks what it left out.
TEST_F(Results, NarrowStatusRowSaysTheSourceFirst) {
    k_.env()["TZ"] = "Europe/Berlin";
    auto r = k_.Headless({"--modem", kNetwork, "--script", "-"}, "menu Get time(No SMS)\nscreen\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(StatusRow(ScreenDump(r.out)), "Network time: Device clock set 09:05:07 UTC\u2026");
}

// ---- screen dumps -------------------------------------------------------------------------------

struct DumpCase {
    const char* name;
    std::string script;
    std::string before;  // what stdout holds before the first dump
};

void PrintTo(const DumpCase& c, std::ostream* os) {
    *os << c.name;
}

class DumpLines : public Results, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DumpLines, StartOnTheirOwnLine) {
    auto r = k_.Headless({"--modem", kNetwork, "--script", "-"}, GetParam().script);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("--- screen ---\n")), GetParam().before) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DumpLines,
    ::testing::Values(DumpCase{"EmptyLog", "screen\n", ""},
                      DumpCase{"OpenLine", "menu Get time(No SMS)\nscreen\n",
                               "Phone time has been updated to 9:5:7 " + kalvora::test::LogDate() + "\n"},
                      DumpCase{"EndedLine",
                               "menu Settings\nkey DOWN\ntype +1555\nkey F1\nmenu Get time(No SMS)\nkey 1\nscreen\n",
                               "Phone time has been updated to 9:5:7 " + kalvora::test::LogDate() + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A dump after a dump, and a dump after an ended line, add no blank line.
TEST_F(Results, DumpsAddNoBlankLines) {
    auto r = k_.Headless({"--modem", kNetwork, "--script", "-"}, "menu Get time(No SMS)\nscreen\nscreen\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("\n\n--- screen ---\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--- end ---\n--- screen ---\n"), std::string::npos) << r.out;
}

// ---- kalvora-modem ------------------------------------------------------------------------------

// --help fits a terminal of 80 columns and names every option the manual describes.
TEST_F(Results, HelpFitsEightyColumnsAndNamesEveryOption) {
    const auto help = RunProcess({k_.exe(), "--help"}, {}, "", 5s);
    ASSERT_EQ(help.exitCode, 0) << help.err;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    const std::string manual = ReadFile(SourceDir() + "/docs/kalvora.1.scd");
    const size_t from = manual.find("# OPTIONS"), to = manual.find("\n# ", from + 1);
    const std::string section = manual.substr(from, to - from);
    std::smatch m;
    for (auto it = section.cbegin(); std::regex_search(it, section.cend(), m, std::regex("\n\\*(--[a-z]+)\\*"));
         it = m[0].second)
        EXPECT_NE(help.out.find("  " + m[1].str()), std::string::npos) << m[1] << " is not in --help";
}

TEST_F(Results, ModemEmulatorAnswersHelpAndVersion) {
    const std::string modem = std::filesystem::path(k_.exe()).parent_path() / "kalvora-modem";
    KALVORA_REQUIRE(::access(modem.c_str(), X_OK) == 0, "kalvora-modem is not built");
    const auto version = RunProcess({k_.exe(), "--version"}, {}, "", 5s);
    ASSERT_EQ(version.out.rfind("kalvora ", 0), 0u) << version.out;

    const auto help = RunProcess({modem, "--help"}, {}, "", 5s);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: kalvora-modem [key=value ...]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    // Every setting the manual describes is named, and no line is wider than 80 columns.
    const std::string manual = ReadFile(SourceDir() + "/docs/kalvora.1.scd");
    const size_t from = manual.find("# MODEM EMULATOR"), to = manual.find("\n# ", from + 1);
    const std::string section = manual.substr(from, to - from);
    std::smatch m;
    int settings = 0;
    for (auto it = section.cbegin(); std::regex_search(it, section.cend(), m, std::regex("\n\\*([a-z-]+)=\\*"));
         it = m[0].second) {
        ++settings;
        EXPECT_NE(help.out.find("  " + m[1].str() + "="), std::string::npos) << m[1] << " is not in --help";
    }
    EXPECT_GE(settings, 15);  // the section was found and read
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    const auto own = RunProcess({modem, "--version"}, {}, "", 5s);
    EXPECT_EQ(own.exitCode, 0) << own.err;
    EXPECT_EQ(own.out, "kalvora-modem " + version.out.substr(8));
    const auto bad = RunProcess({modem, "--bogus"}, {}, "", 5s);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.out, "");
}

}  // namespace
}  // namespace kalvora::testing

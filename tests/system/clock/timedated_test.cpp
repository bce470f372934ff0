// --clock timedated against python3-dbusmock's timedated template on a private bus (a
// dbus-daemon of the test's own, reached as the system bus through DBUS_SYSTEM_BUS_ADDRESS). The
// mock logs every call; its SetTime is replaced by one that raises the error a case needs.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "host/api/kernel.h"
#include "host/kernel/clock.h"
#include "host/kernel/clock_backend.h"
#include "tests/support/plausible_time.h"
#include "tests/support/require.h"
#include "tests/system/clock/daemons.h"
#include "tests/system/terminal/tmux.h"

namespace {

using namespace kalvora::testing;
using namespace std::chrono_literals;
namespace kernel = kalvora::kernel;

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kBusctl[] = "/usr/bin/busctl";
const int64_t kNetworkTime = kalvora::test::PlausibleUnixSeconds();

class Timedated : public ::testing::Test {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(Executable(kDbusDaemon), "needs dbus-daemon (apt-get install dbus-daemon)");
        KALVORA_REQUIRE(Executable(kBusctl), "needs busctl (systemd)");
        KALVORA_REQUIRE(
            Executable(kPython) && RunProcess({kPython, "-c", "import dbusmock"}, {}, "", 30s).exitCode == 0,
            "needs python3-dbusmock");
        address_ = "unix:path=" + (scratch_ / "bus");
        // As a system bus is: every user may connect and call (a user without rights of their
        // own is asked about by polkit).
        std::ofstream(scratch_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>system</type>\n  <listen>"
            << address_
            << "</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
               "    <allow send_type=\"method_call\"/>\n    <allow send_type=\"signal\"/>\n"
               "    <allow send_type=\"method_return\"/>\n    <allow send_type=\"error\"/>\n"
               "    <allow receive_type=\"method_call\"/>\n    <allow receive_type=\"signal\"/>\n"
               "    <allow receive_type=\"method_return\"/>\n    <allow receive_type=\"error\"/>\n"
               "  </policy>\n</busconfig>\n";
        ::chmod(scratch_.path().c_str(), 0755);
        bus_ = std::make_unique<Daemon>(
            std::vector<std::string>{kDbusDaemon, "--config-file=" + (scratch_ / "bus.conf"), "--nofork"},
            scratch_ / "bus.log");
        ASSERT_TRUE(WaitFor([&] { return Busctl({"status"}).exitCode == 0; })) << bus_->Output();
        kalvora_.env()["DBUS_SYSTEM_BUS_ADDRESS"] = address_;
    }

    ProcessResult Busctl(std::vector<std::string> args) const {
        std::vector<std::string> argv{kBusctl, "--address=" + address_};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, {}, "", 20s);
    }

    bool HasOwner(const std::string& name) const {
        return Busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       "s", name})
                   .out == "b true\n";
    }

    // timedated's mock on the bus, NTP synchronisation off unless `properties` say otherwise: its
    // SetTime only logs the call.
    void StartMock(const std::string& properties = R"({"NTP": false})") {
        mock_ = std::make_unique<Daemon>(std::vector<std::string>{kPython, "-m", "dbusmock", "--template", "timedated",
                                                                  "-l", calls_, "-p", properties},
                                         scratch_ / "mock.log",
                                         std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", address_}});
        ASSERT_TRUE(WaitFor([&] { return HasOwner("org.freedesktop.timedate1"); })) << mock_->Output();
        // The mock owns its name before its template has set the properties asked for: until
        // then it answers the template's own (NTP off), which a busy machine lets a test see.
        const std::string ntp = properties.find(R"("NTP": true)") != std::string::npos ? "b true\n" : "b false\n";
        ASSERT_TRUE(WaitFor([&] {
            return Busctl({"get-property", "org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                           "org.freedesktop.timedate1", "NTP"})
                       .out == ntp;
        })) << mock_->Output();
    }

    // polkit's stand-in on the bus, allowing `allowed` actions only.
    void StartPolkit(const std::vector<std::string>& allowed) {
        polkit_ = std::make_unique<Daemon>(
            std::vector<std::string>{kPython, "-m", "dbusmock", "--system", "--template", "polkitd"},
            scratch_ / "polkit.log", std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", address_}});
        ASSERT_TRUE(WaitFor([&] { return HasOwner("org.freedesktop.PolicyKit1"); })) << polkit_->Output();
        std::vector<std::string> call{"call",
                                      "org.freedesktop.PolicyKit1",
                                      "/org/freedesktop/PolicyKit1/Authority",
                                      "org.freedesktop.DBus.Mock",
                                      "SetAllowed",
                                      "as",
                                      std::to_string(allowed.size())};
        call.insert(call.end(), allowed.begin(), allowed.end());
        auto r = Busctl(call);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // From now on SetTime answers with the D-Bus error `name` and `message`.
    void RaiseFromSetTime(const std::string& name, const std::string& message) {
        auto r = Busctl({"call", "org.freedesktop.timedate1", "/org/freedesktop/timedate1", "org.freedesktop.DBus.Mock",
                         "AddMethod", "sssss", "org.freedesktop.timedate1", "SetTime", "xbb", "",
                         "raise dbus.exceptions.DBusException('" + message + "', name='" + name + "')"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // The SetTime calls the mock logged: microseconds, relative, interactive.
    std::vector<std::string> SetTimeCalls() const {
        std::vector<std::string> calls;
        std::stringstream lines(ReadFile(calls_));
        std::string line;
        const std::regex call(R"(^[0-9.]+ SetTime ([0-9]+ .*)$)");
        std::smatch m;
        while (std::getline(lines, line))
            if (std::regex_match(line, m, call)) calls.push_back(m[1]);
        return calls;
    }

    ProcessResult GetTimeNoSms(std::map<std::string, std::string> env = {}) {
        for (const auto& [k, v] : env)
            kalvora_.env()[k] = v;
        return kalvora_.Headless({"--clock", "timedated", "--modem", "emulator:" + kalvora::test::NetworkTimeSetting(),
                                  "--menu", "Get time(No SMS)", "--trace", kalvora_.dir() / "trace"});
    }

    TempDir scratch_;
    Kalvora kalvora_;
    std::string address_;
    std::string calls_ = scratch_ / "calls";
    std::unique_ptr<Daemon> bus_, mock_, polkit_;
};

TEST_F(Timedated, SetTimeGetsTheNetworkTimeInMicroseconds) {
    StartMock();
    auto r = GetTimeNoSms();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Phone time has been updated to 9:5:7 " + kalvora::test::LogDate()) << r.err;
    const auto calls = SetTimeCalls();
    ASSERT_EQ(calls.size(), 1u) << ReadFile(calls_);
    // An absolute time (relative false), headless so nobody to ask a password (interactive false).
    std::smatch m;
    ASSERT_TRUE(std::regex_match(calls[0], m, std::regex(R"(([0-9]+) False False)"))) << calls[0];
    const int64_t usec = std::stoll(m[1]);
    EXPECT_GE(usec, kNetworkTime * 1'000'000);
    EXPECT_LT(usec, (kNetworkTime + 1) * 1'000'000);
    EXPECT_EQ(usec % 1000, 0) << "the time handed over has milliseconds";
    EXPECT_NE(ReadFile(kalvora_.dir() / "trace").find("clock: timedated set the clock (" + std::string(m[1]) + " us)"),
              std::string::npos);
}

// The status row names the clock that was set and the daemon that set it: the time in UTC and
// in the local zone, and how far from the Linux clock it was (the mock moves nothing).
TEST_F(Timedated, StatusRowSaysTimedatedSetTheLinuxClock) {
    StartMock();
    kalvora_.env()["TZ"] = "Europe/Berlin";
    auto r = kalvora_.Headless({"--clock", "timedated", "--modem", "emulator:" + kalvora::test::NetworkTimeSetting(),
                                "--screen", "120x20", "--script", "-"},
                               "menu Get time(No SMS)\nscreen\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string row = StatusRow(ScreenDump(r.out));
    EXPECT_TRUE(std::regex_match(row, std::regex("Linux clock via timedated set: 09:05:0[78] UTC, 10:05:0[78] CET, "
                                                 "moved \\+[0-9]+ days, from network time heard [0-9]+ s ago")))
        << row;
    EXPECT_EQ(SetTimeCalls().size(), 1u);
}

// Each refusal is its own status line, with timedated's or polkit's reason on stderr and in the trace.
TEST_F(Timedated, RefusalsGiveTheirStatusLine) {
    struct Case {
        const char* what;
        const char* error;  // raised by SetTime; null: no timedated on the bus
        std::string bus;    // empty: the private bus
        const char* status;
        const char* reason;  // on stderr and in the trace
    };
    const Case cases[] = {
        {"not authorised", "org.freedesktop.DBus.Error.AccessDenied", "", "C: 0x5 F: SetSystemTime\n",
         "Access denied by polkit for this test"},
        {"a password needed", "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", "",
         "C: 0x5 F: SetSystemTime\n", "Interactive authentication required."},
        {"NTP on", "org.freedesktop.timedate1.AutomaticTimeSyncEnabled", "", "C: 0xaa F: SetSystemTime\n",
         "Automatic time synchronization is enabled"},
        {"no timedated", nullptr, "", "C: 0x424 F: SetSystemTime\n", "org.freedesktop.DBus.Error.ServiceUnknown"},
        // No D-Bus error to name: the line ends with the reason.
        {"no bus", nullptr, "unix:path=" + (scratch_ / "no-bus"), "C: 0x424 F: SetSystemTime\n",
         "no system bus: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.error) {
            if (!mock_) StartMock();
            RaiseFromSetTime(c.error, c.reason);
        } else {
            mock_.reset();
        }
        auto r = GetTimeNoSms({{"DBUS_SYSTEM_BUS_ADDRESS", c.bus.empty() ? address_ : c.bus}});
        EXPECT_EQ(r.out, c.status) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(ReadFile(kalvora_.dir() / "trace").find(c.reason), std::string::npos);
    }
}

// "Get time from SMSC" asks beforehand what timedated's SetTime would refuse, and sends no SMS
// while it would: its NTP synchronisation on, no timedated, polkit not allowing a user without
// rights of their own (root is let through by timedated whatever polkit says). Where it would
// take the time, the SMS goes out and the report's stamp is handed to SetTime.
TEST_F(Timedated, TimeUpdateSendsNoSmsWhileTimedatedWouldRefuse) {
    KALVORA_REQUIRE(geteuid() == 0, "needs root to run the program as another user");
    const std::vector<std::string> kNone, kSetTime = {"org.freedesktop.timedate1.set-time"};
    const struct Case {
        const char* what;
        const char* properties;                   // the mock's; null: no timedated on the bus
        const std::vector<std::string>* allowed;  // polkit's stand-in allows these; null: no polkit
        bool asNobody;
        const char* status;  // null: sent, and the clock set
        const char* reason;  // on stderr
    } cases[] = {
        {"NTP on", R"({"NTP": true, "CanNTP": true})", nullptr, false, "C: 0xaa F: SmsSendMessage\n",
         "kalvora: timedated's NTP synchronisation is on (turned off by \"timedatectl set-ntp false\"); the SMS was "
         "not sent\n"},
        {"no timedated", nullptr, nullptr, false, "C: 0x424 F: SmsSendMessage\n",
         "kalvora: no timedated on the system bus to set the clock; the SMS was not sent\n"},
        {"polkit refuses", R"({"NTP": false})", &kNone, true, "C: 0x5 F: SmsSendMessage\n",
         "kalvora: polkit does not allow this user to set the clock; the SMS was not sent\n"},
        {"polkit allows", R"({"NTP": false})", &kSetTime, true, nullptr, ""},
        {"root, whom polkit refuses", R"({"NTP": false})", &kNone, false, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        polkit_.reset();
        mock_.reset();
        ::unlink(calls_.c_str());
        if (c.properties) StartMock(c.properties);
        if (c.allowed) StartPolkit(*c.allowed);
        Kalvora program;
        program.env()["DBUS_SYSTEM_BUS_ADDRESS"] = address_;
        if (c.asNobody) RunProcess({"/bin/chown", "-R", "65534:65534", program.dir().path()}, {}, "", 10s);
        const std::string trace = program.dir() / "trace";
        auto r = RunProcess(
            {program.exe(), "--ui", "headless", "--clock", "timedated", "--modem",
             "emulator:" + kalvora::test::NetworkTimeSetting(), "--menu", "Get time from SMSC", "--trace", trace},
            program.env(), "", 60s, [&] {
                return !c.asNobody || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
            });
        const std::string text = ReadFile(trace);
        if (c.status) {
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_TRUE(r.out.ends_with("Phone number: +15550100\n" + std::string(c.status))) << r.out;
            EXPECT_EQ(r.err, c.reason);
            EXPECT_EQ(text.find("AT+CMGS"), std::string::npos) << text;
            EXPECT_TRUE(SetTimeCalls().empty()) << ReadFile(calls_);
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("Your time has been updated\n"), std::string::npos) << r.out;
            EXPECT_EQ(SetTimeCalls().size(), 1u) << ReadFile(calls_);
        }
    }
}

// Every row of the backend's table, raised by the mock, gives its code; these are the documented
// choices, written down here on their own.
TEST_F(Timedated, EveryErrorOfTheTableGivesItsCode) {
    const std::map<std::string, DWORD> expected = {
        {"org.freedesktop.DBus.Error.AccessDenied", 5},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", 5},
        {"org.freedesktop.PolicyKit1.Error.NotAuthorized", 5},
        {"org.freedesktop.timedate1.AutomaticTimeSyncEnabled", 170},
        {"org.freedesktop.DBus.Error.ServiceUnknown", 1060},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", 1060},
        {"org.freedesktop.DBus.Error.InvalidArgs", 87},
        {"org.freedesktop.DBus.Error.NoReply", 1460},
        {"org.freedesktop.DBus.Error.Timeout", 1460},
        {"org.freedesktop.timedate1.SomethingElse", 31},
    };
    std::map<std::string, DWORD> table;
    for (const auto& row : kernel::TimedatedErrors())
        table[row.name] = row.error;
    auto known = expected;
    known.erase("org.freedesktop.timedate1.SomethingElse");
    EXPECT_EQ(table, known);

    StartMock();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    kernel::UseTimedatedClock(false);
    SYSTEMTIME t = kernel::UnixMsToSystemTime(kNetworkTime * 1000);
    for (const auto& [name, error] : expected) {
        RaiseFromSetTime(name, "raised for " + name);
        SetLastError(0);
        EXPECT_FALSE(SetSystemTime(&t)) << name;
        EXPECT_EQ(GetLastError(), error) << name;
    }
    EXPECT_EQ(SetTimeCalls().size(), expected.size());
    kernel::UseVirtualClock("");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// Every code the timedated clock can give (each row of its table, and the failed call without an
// answer) has its row in the README's table of status codes, and its entry in the manual page.
TEST(TimedatedCodes, EachIsDocumented) {
    const std::string readme = ReadFile(SourceDir() + "/README.md");
    const std::string manual = ReadFile(SourceDir() + "/docs/kalvora.1.scd");
    ASSERT_NE(readme, "");
    std::set<DWORD> codes = {kernel::TimedatedError("org.freedesktop.timedate1.SomethingElse")};
    for (const auto& row : kernel::TimedatedErrors())
        codes.insert(row.error);
    for (DWORD code : codes) {
        char text[48];
        std::snprintf(text, sizeof text, "C: 0x%x F: SetSystemTime", static_cast<unsigned>(code));
        EXPECT_NE(readme.find(std::string("| `") + text + "`"), std::string::npos) << "README.md lacks " << text;
        EXPECT_NE(manual.find(std::string("*") + text + "*"), std::string::npos) << "the manual lacks " << text;
    }
}

// With a terminal there (the terminal presenter), polkit may ask: interactive is true. The time
// handed over keeps its milliseconds, in microseconds.
TEST_F(Timedated, InteractiveWhereSomeoneCanAnswer) {
    StartMock();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    // The time set is kept in the state folder: this test's own, not the user's.
    const char* const userState = std::getenv("XDG_STATE_HOME");
    const std::string keptState = userState ? userState : "";
    ::setenv("XDG_STATE_HOME", (scratch_ / "state").c_str(), 1);
    kernel::UseTimedatedClock(true);
    EXPECT_EQ(kernel::ClockDescription(), "Linux clock via timedated");
    SYSTEMTIME t = kernel::UnixMsToSystemTime(kNetworkTime * 1000 + 250);
    SetLastError(0);
    EXPECT_TRUE(SetSystemTime(&t)) << GetLastError();
    // GetSystemTime reads the Linux clock, which the mock left alone.
    SYSTEMTIME now;
    GetSystemTime(&now);
    EXPECT_LT(std::abs(kernel::SystemTimeToUnixMs(now).value_or(0) - static_cast<int64_t>(time(nullptr)) * 1000), 5000);
    EXPECT_EQ(SetTimeCalls(),
              std::vector<std::string>{std::to_string(kNetworkTime * 1'000'000 + 250'000) + " False True"});
    kernel::UseVirtualClock("");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (userState)
        ::setenv("XDG_STATE_HOME", keptState.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

// The whole program in a terminal (tmux): someone is there to answer polkit, so SetTime is
// called with interactive true.
TEST_F(Timedated, TerminalPresenterLetsPolkitAsk) {
    KALVORA_REQUIRE(HaveTmux(), "needs tmux");
    StartMock();
    TmuxOptions o;
    for (const auto& [key, value] : kalvora_.env())
        o.env.push_back(key + "=" + value);
    Tmux tmux(ShellQuote(kalvora_.exe()) + " --clock timedated --modem emulator:" +
                  kalvora::test::NetworkTimeSetting() + " --menu 'Get time(No SMS)'",
              o);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(WaitFor([&] { return !SetTimeCalls().empty(); })) << tmux.Capture() << ReadFile(calls_);
    const auto calls = SetTimeCalls();
    ASSERT_EQ(calls.size(), 1u) << ReadFile(calls_);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(calls[0], m, std::regex(R"(([0-9]+) False True)"))) << calls[0];
    EXPECT_GE(std::stoll(m[1]), kNetworkTime * 1'000'000);
    EXPECT_LT(std::stoll(m[1]), (kNetworkTime + 1) * 1'000'000);
    std::string screen;
    // Wider than the terminal's 80 columns: the source first.
    EXPECT_TRUE(tmux.WaitForText("Network time: Linux clock via timedated set 09:05:0", &screen)) << screen;
}

}  // namespace

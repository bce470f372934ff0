// The network's zone through the whole program: the built-in emulator as a network of a country
// (operator=, tz=, dst=, each profile with its own modem's report forms), "Get time(No SMS)", and
// the zone named in the status row; with --zone set, python3-dbusmock's timedated on a private
// bus (reached as the system bus) takes the SetTimezone call.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>

#include "host/sms/network_time.h"
#include "tests/support/require.h"
#include "tests/system/clock/daemons.h"

namespace {

using namespace kalvora::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kBusctl[] = "/usr/bin/busctl";

// The first 15th of `month` at noon UTC a month or more after the earliest time the program
// takes: a network time it accepts, in the season the case needs.
std::string NetworkTimeIn(month m) {
    const sys_days from = kalvora::sms::NetworkTime::Earliest() + days(30);
    year_month_day d{year_month_day{from}.year() / m / 15};
    if (sys_days{d} < from) d = year_month_day{d.year() + years(1), d.month(), d.day()};
    std::ostringstream text;
    text << static_cast<int>(d.year()) << '-' << std::setw(2) << std::setfill('0') << static_cast<unsigned>(d.month())
         << "-15T12:00:00Z";
    return text.str();
}

std::string TrimmedStatusRow(const std::string& out) {
    std::string row = StatusRow(ScreenDump(out));
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row;
}

struct RunCase {
    const char* name;
    const char* profile;
    const char* network;  // operator=, tz=, dst=
    month season;
    const char* clause;  // how the status row ends
};

class ZoneRuns : public ::testing::TestWithParam<RunCase> {
protected:
    Kalvora kalvora_;
};

TEST_P(ZoneRuns, StatusRowNamesTheZoneOnlyWhenCertain) {
    const RunCase& c = GetParam();
    KALVORA_REQUIRE(std::ifstream("/usr/share/zoneinfo/zone.tab").good(), "needs tzdata");
    const std::string modem =
        std::string("emulator:profile=") + c.profile + "," + c.network + ",network-time=" + NetworkTimeIn(c.season);
    auto r = kalvora_.Headless(
        {"--modem", modem, "--screen", "200x20", "--trace", kalvora_.dir() / "trace", "--script", "-"},
        "menu Get time(No SMS)\nscreen\n");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const std::string row = TrimmedStatusRow(r.out);
    EXPECT_TRUE(row.starts_with("Device clock set: ")) << row;
    EXPECT_TRUE(row.ends_with(c.clause)) << row << "\n" << ReadFile(kalvora_.dir() / "trace");
    // The log is the program's own: no zone in it.
    EXPECT_EQ(r.out.substr(0, r.out.find("--- screen ---")).find("zone"), std::string::npos) << r.out;
    // The trace says why.
    EXPECT_NE(ReadFile(kalvora_.dir() / "trace").find("zone: MCC "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Networks, ZoneRuns,
    ::testing::Values(
        // SIMCom: *PSUTTZ with its zone and DST, then "DST: 0".
        RunCase{"BerlinWinter", "sim800", "operator=26201,tz=4,dst=0", January, ", zone Europe/Berlin"},
        // Quectel: +CTZE, and +QLTS.
        RunCase{"PhoenixSummer", "quectel", "operator=310410,tz=-28,dst=0", July, ", zone America/Phoenix"},
        // Huawei: no +CTZR; the zone and DST of ^NWTIME.
        RunCase{"NewYorkSummer", "huawei", "operator=311480,tz=-16,dst=1", July, ", zone America/New_York"},
        // Queensland and New South Wales part in October: nothing claimed.
        RunCase{"AustraliaWinter", "kalvora", "operator=50501,tz=40,dst=0", July,
                ", zone not certain: Antarctica/Macquarie, Australia/Brisbane"}),
    [](const auto& info) { return std::string(info.param.name); });

// The emulator's own test network (MCC 001) names no country: the notice is as it always was.
TEST(ZoneRunsPlain, TestNetworkNamesNoZone) {
    Kalvora kalvora;
    auto r = kalvora.Headless(
        {"--modem", "emulator:network-time=" + NetworkTimeIn(January), "--screen", "200x20", "--script", "-"},
        "menu Get time(No SMS)\nscreen\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string row = TrimmedStatusRow(r.out);
    EXPECT_TRUE(row.starts_with("Device clock set: ")) << row;
    EXPECT_EQ(row.find("zone"), std::string::npos) << row;
}

// ---- --zone set against timedated -------------------------------------------------------------------

class ZoneSet : public ::testing::Test {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(Executable(kDbusDaemon), "needs dbus-daemon (apt-get install dbus-daemon)");
        KALVORA_REQUIRE(Executable(kBusctl), "needs busctl (systemd)");
        KALVORA_REQUIRE(
            Executable(kPython) && RunProcess({kPython, "-c", "import dbusmock"}, {}, "", 30s).exitCode == 0,
            "needs python3-dbusmock");
        KALVORA_REQUIRE(std::ifstream("/usr/share/zoneinfo/zone.tab").good(), "needs tzdata");
        address_ = "unix:path=" + (scratch_ / "bus");
        bus_ = std::make_unique<Daemon>(
            std::vector<std::string>{kDbusDaemon, "--session", "--nofork", "--address=" + address_},
            scratch_ / "bus.log");
        ASSERT_TRUE(WaitFor([&] { return Busctl({"status"}).exitCode == 0; })) << bus_->Output();
        kalvora_.env()["DBUS_SYSTEM_BUS_ADDRESS"] = address_;
    }

    ProcessResult Busctl(std::vector<std::string> args) const {
        std::vector<std::string> argv{kBusctl, "--address=" + address_};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, {}, "", 20s);
    }

    // timedated's mock, its zone `zone` to begin with.
    void StartMock(const std::string& zone) {
        mock_ = std::make_unique<Daemon>(
            std::vector<std::string>{kPython, "-m", "dbusmock", "--template", "timedated", "-l", calls_, "-p",
                                     R"({"NTP": false, "Timezone": ")" + zone + R"("})"},
            scratch_ / "mock.log", std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", address_}});
        ASSERT_TRUE(WaitFor([&] {
            return Busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", "s", "org.freedesktop.timedate1"})
                       .out == "b true\n";
        })) << mock_->Output();
    }

    // The SetTimezone calls the mock logged: zone and interactive.
    std::vector<std::string> SetTimezoneCalls() const {
        std::vector<std::string> calls;
        std::stringstream lines(ReadFile(calls_));
        const std::regex call(R"(^[0-9.]+ SetTimezone (.*)$)");
        std::smatch m;
        for (std::string line; std::getline(lines, line);)
            if (std::regex_match(line, m, call)) calls.push_back(m[1]);
        return calls;
    }

    // "Get time(No SMS)" `times` times on a network of `network`, with --zone set.
    ProcessResult Run(const std::string& network, month season, int times = 1) {
        std::string script;
        for (int i = 0; i < times; ++i)
            script += "menu Get time(No SMS)\n";
        return kalvora_.Headless(
            {"--zone", "set", "--modem", "emulator:" + network + ",network-time=" + NetworkTimeIn(season), "--trace",
             kalvora_.dir() / "trace", "--script", "-"},
            script + "screen\n");
    }

    TempDir scratch_;
    Kalvora kalvora_;
    std::string address_;
    std::string calls_ = scratch_ / "calls";
    std::unique_ptr<Daemon> bus_, mock_;
};

TEST_F(ZoneSet, AClaimedZoneIsSetOnceAndOnlyWhenItDiffers) {
    StartMock("Etc/UTC");
    auto r = Run("operator=26201,tz=4,dst=0", January, 2);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Headless: nobody to answer a password, so not interactive.
    EXPECT_EQ(SetTimezoneCalls(), std::vector<std::string>{"\"Europe/Berlin\" False"}) << ReadFile(calls_);
    EXPECT_NE(ReadFile(kalvora_.dir() / "trace").find("timedated set the system's zone to Europe/Berlin"),
              std::string::npos);
    // The mock keeps the zone it was given: a second run finds it set.
    Kalvora again;
    again.env() = kalvora_.env();
    auto r2 =
        again.Headless({"--zone", "set", "--modem",
                        "emulator:operator=26201,tz=4,dst=0,network-time=" + NetworkTimeIn(January), "--script", "-"},
                       "menu Get time(No SMS)\n");
    ASSERT_EQ(r2.exitCode, 0) << r2.err;
    EXPECT_EQ(SetTimezoneCalls().size(), 1u) << ReadFile(calls_);
}

TEST_F(ZoneSet, NothingIsSetWhenTheZoneIsNotCertain) {
    StartMock("Etc/UTC");
    for (const auto& [network, season] : {std::pair{"operator=50501,tz=40,dst=0", July},     // several zones
                                          std::pair{"operator=26201,tz=20,dst=0", January},  // none at +05:00
                                          std::pair{"operator=26201,tz=4,dst=0", January}}) {
        auto r = Run(network, season);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (std::string_view(network) != "operator=26201,tz=4,dst=0") {
            EXPECT_TRUE(SetTimezoneCalls().empty()) << network;
        }
    }
    // Only the last network, the certain one, was set.
    EXPECT_EQ(SetTimezoneCalls(), std::vector<std::string>{"\"Europe/Berlin\" False"}) << ReadFile(calls_);
}

TEST_F(ZoneSet, TheSystemsZoneAlreadyIsLeftAlone) {
    StartMock("America/Phoenix");
    auto r = Run("profile=quectel,operator=310410,tz=-28,dst=0", July);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(SetTimezoneCalls().empty()) << ReadFile(calls_);
    EXPECT_NE(ReadFile(kalvora_.dir() / "trace").find("the system's zone is America/Phoenix already"),
              std::string::npos);
}

}  // namespace

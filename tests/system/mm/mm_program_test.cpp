// The whole program, headless, with --modem mm against a real ModemManager on a private system
// bus driving the modem emulator: the information report, both clock commands, the report's
// status flags as the AT backend gives them, a refused send, a report that never comes, a modem
// that is not enabled, a refusing polkit, no ModemManager at all, and the modem selectors.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>

#include "host/sms/network_time.h"
#include "tests/support/plausible_time.h"
#include "tests/support/process.h"
#include "tests/support/require.h"
#include "tests/system/mm/rig.h"

namespace kalvora::testing {
namespace {

using namespace std::chrono_literals;
using mm::Rig;
using mm::RigOptions;

const std::string kNetworkTooEarly = kalvora::test::NetworkTimeSetting(kalvora::test::TooEarlyTime());
const std::string kNetworkPlausible = kalvora::test::NetworkTimeSetting();

RigOptions Options(std::string emulator, bool modemManager = true, bool allow = true, bool enable = true,
                   bool second = false) {
    RigOptions o;
    o.second = second;
    o.emulator = std::move(emulator);
    o.modemManager = modemManager;
    o.allow = allow;
    o.enable = enable;
    return o;
}

class MmProgram : public ::testing::Test {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(::geteuid() == 0, "ModemManager and its private system bus need root");
        const std::string missing = mm::MissingTools();
        KALVORA_REQUIRE(missing.empty(), "missing: " + missing);
        KALVORA_REQUIRE(::access(program_.exe().c_str(), X_OK) == 0, "the kalvora executable is not built");
    }

    // Starts the rig; the test fails (and stops) when it does not stand.
    Rig& Start(RigOptions options) {
        rig_ = std::make_unique<Rig>(std::move(options));
        const std::string error = rig_->Start();
        EXPECT_EQ(error, "");
        return *rig_;
    }

    void StoreNumber(const std::u16string& number) {
        WriteRegistryWithNumber(program_.dir() / "config/kalvora/registry.reg", number);
    }

    ProcessResult Run(const std::string& menu, const std::string& modem = "mm") {
        program_.env()["DBUS_SYSTEM_BUS_ADDRESS"] = rig_->Address();
        std::filesystem::remove(program_.dir() / "trace");
        return program_.Headless({"--modem", modem, "--menu", menu, "--trace", program_.dir() / "trace"}, "", 90s);
    }

    std::string Trace() {
        std::ifstream in(program_.dir() / "trace");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<Rig> rig_;
    Kalvora program_;
};

const std::string kSent = "Phone number: +15550100\nMessage to +15550100 sent\nWaiting for delivery report...\n";

TEST_F(MmProgram, EmulatorPassesTheEnableWithoutErrors) {
    Rig& rig = Start(Options(""));
    if (HasFailure()) return;
    std::ifstream in(rig.Dir() + "/mm.log");
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    // New-message indications as ModemManager asks for them first, accepted at once.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(AT\+CNMI=2,1,2,1,0<CR><LF>'\n[^\n]*<-- '<CR><LF>OK<CR><LF>')")))
        << rig.Logs();
    EXPECT_EQ(log.find("+CMS ERROR"), std::string::npos);
    // Every ICCID read is answered, so none is retried.
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_GE(count("--> 'AT+CRSM=176,12258,0,0,10<CR><LF>'"), 1u);
    EXPECT_EQ(count("--> 'AT+CRSM=176,12258,0,0,10<CR><LF>'"), count("+CRSM: 144,0,\"981014301211811570F2\""));
}

TEST_F(MmProgram, GetInfoGivesTheOwnNumberAndNoCentreBeforeAReport) {
    Start(Options(""));
    if (HasFailure()) return;
    auto r = Run("Get info");
    EXPECT_EQ(r.out.substr(0, r.out.find("ID: ")), "C: 0x32 F: SmsGetSMSC\nPhone number: +15550100\n") << r.err;
    EXPECT_NE(Trace().find("sms: ModemManager: no service centre known before a report"), std::string::npos);
}

TEST_F(MmProgram, GetTimeFromSmscThroughModemManager) {
    Rig& rig = Start(Options(kNetworkPlausible));
    if (HasFailure()) return;
    StoreNumber(u"+15550100");
    auto r = Run("Get time from SMSC");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The network's clock started at 09:05:07 with the emulator, before ModemManager probed and
    // enabled the modem, which on a busy machine takes longer than the rest of that minute.
    const std::regex expected(
        "Phone number: \\+15550100\nMessage to \\+15550100 sent\nWaiting for delivery report\\.\\.\\.\n"
        "Msg delivered to \\+15550100\nSMSC: \\+15550000 TS: 9:([5-9]|[1-5][0-9]):\\d+ " +
        kalvora::test::LogDate() +
        "\n"
        "MSG_STATUS_0_RECEIVEDBYSME\nSMSC's time: 9:([5-9]|[1-5][0-9]):\\d+ " +
        kalvora::test::LogDate() + "\nYour time has been updated\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out << r.err << Trace();
    // The clock came from the report.
    const std::string trace = Trace();
    EXPECT_NE(trace.find("network time from a status report"), std::string::npos) << trace;
    // The sent message, its report and our own message back at our own number are all gone.
    EXPECT_EQ(rig.Messages(), std::vector<std::string>{}) << trace;

    // A later run does not know the centre: only what a run heard itself counts.
    auto info = Run("Get info");
    EXPECT_EQ(info.out.substr(0, info.out.find('\n') + 1), "C: 0x32 F: SmsGetSMSC\n");
}

// The flags of a report through ModemManager are those of the AT backend for the same TP-Status.
class MmStatusFlags : public MmProgram, public ::testing::WithParamInterface<const char*> {};

std::string FlagLines(const std::string& out) {
    std::string flags;
    for (size_t at = out.find("MSG_STATUS_"); at != std::string::npos; at = out.find("MSG_STATUS_", at + 1))
        flags += out.substr(at, out.find('\n', at) - at + 1);
    return flags;
}

TEST_P(MmStatusFlags, SameAsTheAtBackend) {
    const std::string settings = std::string(kNetworkPlausible) + ",report-status=" + GetParam();
    Rig& rig = Start(Options(settings));
    if (HasFailure()) return;
    StoreNumber(u"+15550100");
    auto viaMm = Run("Get time from SMSC");
    auto viaAt = Run("Get time from SMSC", "emulator:" + settings);
    EXPECT_NE(viaMm.out.find("Msg delivered to +15550100\n"), std::string::npos) << viaMm.out << viaMm.err;
    EXPECT_NE(FlagLines(viaAt.out), "") << viaAt.out;
    EXPECT_EQ(FlagLines(viaMm.out), FlagLines(viaAt.out));
    EXPECT_EQ(rig.Messages(), std::vector<std::string>{});
}

// Failed delivery (incompatible destination), a completion of the centre's own (0x1F), a temporary error still
// being tried.
INSTANTIATE_TEST_SUITE_P(Statuses, MmStatusFlags, ::testing::Values("0x41", "0x1F", "0x21"));

// Refused sends: each message error of ModemManager shows the code of the modem's +CMS ERROR.
struct SendFailure {
    const char* fail;
    const char* statusLine;
    const char* errorName;
};

class MmSendFailure : public MmProgram, public ::testing::WithParamInterface<SendFailure> {};

TEST_P(MmSendFailure, StopsAfterTheStatusLine) {
    Rig& rig = Start(Options(std::string("fail=") + GetParam().fail));
    if (HasFailure()) return;
    StoreNumber(u"+15550100");
    auto r = Run("Get time from SMSC");
    EXPECT_EQ(r.out, std::string("Phone number: +15550100\n") + GetParam().statusLine) << r.err;
    EXPECT_NE(Trace().find(std::string("sms: ModemManager: Send: ") + GetParam().errorName), std::string::npos)
        << Trace();
    EXPECT_EQ(rig.Messages(), std::vector<std::string>{});  // the message that never went out is deleted
}

INSTANTIATE_TEST_SUITE_P(Errors, MmSendFailure,
                         ::testing::Values(SendFailure{"CMGS:500", "C: 0x1f4 F: SmsSendMessage\n",
                                                       "org.freedesktop.ModemManager1.Error.Message.Unknown"},
                                           SendFailure{
                                               "CMGS:330", "C: 0x14a F: SmsSendMessage\n",
                                               "org.freedesktop.ModemManager1.Error.Message.SmscAddressUnknown"},
                                           SendFailure{"CMGS:331", "C: 0x14b F: SmsSendMessage\n",
                                                       "org.freedesktop.ModemManager1.Error.Message.NoNetwork"},
                                           SendFailure{"CMGS:322", "C: 0x142 F: SmsSendMessage\n",
                                                       "org.freedesktop.ModemManager1.Error.Message.MemoryFull"}));

// The network's zone through ModemManager: its 3GPP OperatorCode, and the Time interface's
// NetworkTimezone or else the offset of the time GetNetworkTime gives, as it read them from the
// emulator as a German network in winter (the first 15 January a month after the earliest time
// the program takes).
TEST_F(MmProgram, ZoneFromTheOperatorCodeAndTheTimesOffset) {
    using namespace std::chrono;
    const sys_days from = kalvora::sms::NetworkTime::Earliest() + days(30);
    year_month_day d{year_month_day{from}.year() / January / 15};
    if (sys_days{d} < from) d = year_month_day{d.year() + years(1), d.month(), d.day()};
    const std::string network =
        "operator=26201,tz=4,dst=0,network-time=" + std::to_string(static_cast<int>(d.year())) + "-01-15T12:00:00Z";
    Start(Options(network));
    if (HasFailure()) return;
    auto r = Run("Get time(No SMS)");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string trace = Trace();
    EXPECT_NE(trace.find("zone: MCC 262 (DE): Europe/Berlin, Europe/Busingen at +01:00"), std::string::npos) << trace;
}

TEST_F(MmProgram, NoReportTimesOutAndGoesOn) {
    Rig& rig = Start(Options("report=none"));
    if (HasFailure()) return;
    StoreNumber(u"+15550100");
    auto r = Run("Get time from SMSC");
    ASSERT_EQ(r.out.substr(0, kSent.size()), kSent) << r.out << r.err;
    const std::string rest = r.out.substr(kSent.size());
    EXPECT_EQ(rest.substr(0, rest.find('\n') + 1), "C: 0x5b4 F: SmsGetMessageStatus\n");
    EXPECT_EQ(r.out.find("Msg delivered"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("Your time has been updated\n")) << r.out;
    EXPECT_EQ(rig.Messages(), std::vector<std::string>{}) << Trace();
}

// A close signal during the report wait ends it as its time-out would, through ModemManager as
// on an AT port: the command goes on to its end and the program closes, long before the 25 s.
TEST_F(MmProgram, CloseSignalEndsTheReportWait) {
    Rig& rig = Start(Options("report=none"));
    if (HasFailure()) return;
    StoreNumber(u"+15550100");
    program_.env()["DBUS_SYSTEM_BUS_ADDRESS"] = rig.Address();
    // TERM after 3 s: in the send or in the report wait; either way the wait ends at once.
    const auto started = std::chrono::steady_clock::now();
    auto r = RunProcess({"/usr/bin/timeout", "--preserve-status", "-s", "TERM", "3", program_.exe(), "--ui", "headless",
                         "--modem", "mm", "--menu", "Get time from SMSC"},
                        program_.env(), "", 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "the report wait ran on after the signal";
    EXPECT_EQ(r.exitCode, 1) << r.err;  // the report not received is a failed step
    ASSERT_EQ(r.out.substr(0, kSent.size()), kSent) << r.out << r.err;
    EXPECT_NE(r.out.find("C: 0x5b4 F: SmsGetMessageStatus\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("Your time has been updated\n")) << r.out;
}

// A send whose answer does not come within the 30 s an SmsSendMessage has (the network answers
// AT+CMGS after 45 s) is out of time, as on an AT port, and the message it created is deleted.
TEST_F(MmProgram, SendOutOfTimeIsCleanedUp) {
    Rig& rig = Start(Options("submit-delay=45000"));
    if (HasFailure()) return;
    StoreNumber(u"+15550100");
    auto r = Run("Get time from SMSC");
    EXPECT_EQ(r.out, "Phone number: +15550100\nC: 0x5b4 F: SmsSendMessage\n") << r.err << Trace();
    EXPECT_EQ(rig.Messages(), std::vector<std::string>{}) << Trace();
}

// A run whose wait ends before its report and its message come back leaves both in ModemManager;
// the next run's send deletes them, and nothing else (the user's message that came meanwhile).
TEST_F(MmProgram, WhatAnEarlierRunLeftIsDeletedByTheNext) {
    Rig& rig = Start(Options("report-delay=30000,incoming=500"));
    if (HasFailure()) return;
    StoreNumber(u"+15550100");
    auto first = Run("Get time from SMSC");
    ASSERT_NE(first.out.find("C: 0x5b4 F: SmsGetMessageStatus\n"), std::string::npos) << first.out << Trace();
    const std::string users = "+15550999: Dinner at eight?";
    const std::string ours = "+15550100: Message from Kalvora. Time updated.";
    std::vector<std::string> left;
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto texts = rig.MessageTexts();
            return std::count(texts.begin(), texts.end(), ours) == 1 &&
                   texts.size() == 3;  // ours, its report, the user's
        },
        30s))
        << ::testing::PrintToString(rig.MessageTexts());
    const auto paths = rig.Messages();
    const auto texts = rig.MessageTexts();
    for (size_t i = 0; i < paths.size() && i < texts.size(); ++i)
        if (texts[i] != users) left.push_back(paths[i]);
    ASSERT_EQ(left.size(), 2u);
    auto second = Run("Get time from SMSC");
    EXPECT_NE(second.out.find("Message to +15550100 sent\n"), std::string::npos) << second.out;
    const auto after = rig.Messages();
    for (const std::string& path : left)
        EXPECT_EQ(std::find(after.begin(), after.end(), path), after.end()) << path << " is still there\n" << Trace();
    const auto afterTexts = rig.MessageTexts();
    EXPECT_NE(std::find(afterTexts.begin(), afterTexts.end(), users), afterTexts.end()) << Trace();
}

// A reading kept from an earlier run belongs to the modem it came from, and counts only while that
// modem answers: once it does not, the failure is the status, never the remembered time.
enum class Lost { PolkitRefuses, ModemManagerStopped, NoBus, AnotherModemDisabled };

struct LostCase {
    const char* name;
    Lost how;
    const char* status;
};
void PrintTo(const LostCase& c, std::ostream* os) {
    *os << c.name;
}

class MmLostModem : public MmProgram, public ::testing::WithParamInterface<LostCase> {};

TEST_P(MmLostModem, RememberedTimeIsNoAnswer) {
    const LostCase& c = GetParam();
    Rig& rig = Start(Options("", true, true, true, c.how == Lost::AnotherModemDisabled));
    if (HasFailure()) return;
    const std::string& enabled = rig.ModemPath();
    const std::string modem = "mm:" + enabled.substr(enabled.rfind('/') + 1);
    auto heard = Run("Get time(No SMS)", modem);
    ASSERT_EQ(heard.exitCode, 0) << heard.out << heard.err << Trace();
    ASSERT_TRUE(heard.out.starts_with("Phone time has been updated to ")) << heard.out;
    std::string other = modem;
    switch (c.how) {
    case Lost::PolkitRefuses: ASSERT_TRUE(rig.AllowEverything(false)); break;
    case Lost::ModemManagerStopped: ASSERT_TRUE(rig.StopModemManager()); break;
    case Lost::NoBus: break;
    case Lost::AnotherModemDisabled:
        for (const std::string& path : rig.ModemPaths())
            if (path != enabled) other = "mm:" + path.substr(path.rfind('/') + 1);
        ASSERT_NE(other, modem);
        break;
    }
    ProcessResult r;
    if (c.how == Lost::NoBus) {
        program_.env()["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + program_.dir() / "no-bus";
        r = program_.Headless({"--modem", other, "--menu", "Get time(No SMS)"}, "", 30s);
    } else {
        r = Run("Get time(No SMS)", other);
    }
    EXPECT_EQ(r.out, c.status) << r.err << Trace();
    EXPECT_EQ(r.exitCode, 1);
    // The refusal is said as such: no time heard before stands in for it.
    if (c.how == Lost::PolkitRefuses) {
        EXPECT_NE(r.err.find("kalvora: ModemManager refused GetNetworkTime"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("heard before was used"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MmLostModem,
    ::testing::Values(LostCase{"PolkitRefuses", Lost::PolkitRefuses, "C: 0x5 F: SmsGetTime\n"},
                      LostCase{"ModemManagerStopped", Lost::ModemManagerStopped, "C: 0x48f F: SmsGetTime\n"},
                      LostCase{"NoBus", Lost::NoBus, "C: 0x48f F: SmsGetTime\n"},
                      LostCase{"AnotherModemDisabled", Lost::AnotherModemDisabled, "C: 0x15 F: SmsGetTime\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ModemManager restarted while the program waits for the report: the new instance numbers its
// objects afresh, so the user's message that arrived meanwhile now has the path our sent message
// had. Nothing of the earlier instance is acted on; the user's message stays, in ModemManager and
// on the SIM.
TEST_F(MmProgram, RestartedModemManagerKeepsTheUsersMessage) {
    Rig& rig = Start(Options("report=none,incoming=500"));
    if (HasFailure()) return;
    StoreNumber(u"+15550100");
    program_.env()["DBUS_SYSTEM_BUS_ADDRESS"] = rig.Address();
    Daemon run({program_.exe(), "--ui", "headless", "--modem", "mm", "--menu", "Get time from SMSC", "--trace",
                program_.dir() / "trace"},
               program_.dir() / "stderr", program_.env(), true);
    std::string out;
    while (out.find("Waiting for delivery report...\n") == std::string::npos) {
        std::string line = run.FirstLine();
        ASSERT_FALSE(line.empty() && !run.Running()) << out << Trace();
        out += line + "\n";
    }
    // The user's message is in: ModemManager has read it from the SIM.
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto texts = rig.MessageTexts();
            return std::find(texts.begin(), texts.end(), "+15550999: Dinner at eight?") != texts.end();
        },
        20s))
        << Trace();
    const std::string restarted = rig.RestartModemManager();
    ASSERT_EQ(restarted, "");
    if (!run.Running()) GTEST_SKIP() << "the restart took longer than the report's wait";
    const auto afterRestart = rig.MessageTexts();
    ASSERT_NE(std::find(afterRestart.begin(), afterRestart.end(), "+15550999: Dinner at eight?"), afterRestart.end());
    ASSERT_TRUE(WaitFor([&] { return !run.Running(); }, 60s));
    const std::string trace = Trace();
    const auto texts = rig.MessageTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "+15550999: Dinner at eight?"), texts.end()) << trace;
    EXPECT_NE(trace.find("no report for reference"), std::string::npos) << trace;
    EXPECT_NE(trace.find("was an earlier ModemManager's: not deleted"), std::string::npos) << trace;
}

struct NoSmsCase {
    const char* emulator;
    bool updated;
};

class MmNoSms : public MmProgram, public ::testing::WithParamInterface<NoSmsCase> {};

TEST_P(MmNoSms, TakesOnlyAPlausibleModemClock) {
    Start(Options(GetParam().emulator));
    if (HasFailure()) return;
    auto r = Run("Get time(No SMS)");
    if (GetParam().updated) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("Phone time has been updated to ")) << r.out;
        EXPECT_NE(Trace().find("network time from GetNetworkTime"), std::string::npos);
    } else {
        EXPECT_EQ(r.out, "C: 0x15 F: SmsGetTime\n") << r.err;
        EXPECT_NE(Trace().find("is not network time"), std::string::npos) << Trace();
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, MmNoSms,
                         ::testing::Values(NoSmsCase{"", true},                         // the network's time now
                                           NoSmsCase{kNetworkTooEarly.c_str(), false},  // before this program was built
                                           NoSmsCase{"cclk=factory", false}));          // 1980: a clock nobody set

TEST_F(MmProgram, ModemNotEnabled) {
    Rig& rig = Start(Options("", true, true, false));
    if (HasFailure()) return;
    StoreNumber(u"+15550100");
    auto r = Run("Get time from SMSC");
    EXPECT_EQ(r.out, "Phone number: +15550100\nC: 0x15 F: SmsOpen\n");
    EXPECT_NE(r.err.find("kalvora: ModemManager's modem 0 is not enabled (mmcli -m 0 -e)"), std::string::npos) << r.err;
    // The network time of a modem that is not enabled: ModemManager's WrongState.
    auto t = Run("Get time(No SMS)");
    EXPECT_EQ(t.out, "C: 0x15 F: SmsGetTime\n");
    EXPECT_NE(Trace().find("sms: ModemManager: GetNetworkTime: org.freedesktop.ModemManager1.Error.Core.WrongState"),
              std::string::npos)
        << Trace();
    EXPECT_LT(rig.State(), 6);  // still disabled: the program does not enable it
}

TEST_F(MmProgram, RefusingPolkit) {
    Rig& rig = Start(Options("", true, false));
    if (HasFailure()) return;
    StoreNumber(u"+15550100");
    auto r = Run("Get time from SMSC");
    EXPECT_EQ(r.out, "Phone number: +15550100\nC: 0x5 F: SmsSendMessage\n");
    EXPECT_NE(Trace().find("sms: ModemManager: Create: org.freedesktop.ModemManager1.Error.Core.Unauthorized"),
              std::string::npos)
        << Trace();
    EXPECT_NE(r.err.find("kalvora: ModemManager refused Create"), std::string::npos) << r.err;
    auto t = Run("Get time(No SMS)");
    EXPECT_EQ(t.out, "C: 0x5 F: SmsGetTime\n");
    EXPECT_EQ(rig.Messages(), std::vector<std::string>{});
}

TEST_F(MmProgram, NoModemManagerOnTheBus) {
    Start(Options("", false));
    if (HasFailure()) return;
    auto r = Run("Get info");
    EXPECT_EQ(r.out.substr(0, r.out.find("ID: ")), "C: 0x48f F: SmsGetSMSC\nC: 0x48f F: SmsGetPhoneNumber\n");
    EXPECT_NE(r.err.find("kalvora: ModemManager is not running on the system bus"), std::string::npos) << r.err;
    EXPECT_NE(Trace().find("org.freedesktop.DBus.Error.NameHasNoOwner"), std::string::npos) << Trace();
    auto t = Run("Get time(No SMS)");
    EXPECT_EQ(t.out, "C: 0x48f F: SmsGetTime\n");
}

TEST_F(MmProgram, NoSystemBusAtAll) {
    Start(Options("", false));
    if (HasFailure()) return;
    program_.env()["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + program_.dir() / "no-bus";
    auto r = program_.Headless({"--modem", "mm", "--menu", "Get time(No SMS)"}, "", 30s);
    EXPECT_EQ(r.out, "C: 0x48f F: SmsGetTime\n");
    EXPECT_NE(r.err.find("kalvora: no system bus to reach ModemManager"), std::string::npos) << r.err;
}

TEST_F(MmProgram, Selectors) {
    Rig& rig = Start(Options(""));
    if (HasFailure()) return;
    struct Case {
        std::string modem;
        bool found;
    };
    const Case cases[] = {
        {"mm:0", true},
        {"mm:490154203237518", true},  // the emulator's IMEI
        {"mm:" + rig.ModemPath(), true},
        {"mm:7", false},
        {"mm:490154203237519", false},
    };
    for (const Case& c : cases) {
        auto r = Run("Get info", c.modem);
        const std::string head = r.out.substr(0, r.out.find("ID: "));
        if (c.found) {
            EXPECT_EQ(head, "C: 0x32 F: SmsGetSMSC\nPhone number: +15550100\n") << c.modem << ": " << r.err;
        } else {
            EXPECT_EQ(head, "C: 0x48f F: SmsGetSMSC\nC: 0x48f F: SmsGetPhoneNumber\n") << c.modem;
            EXPECT_NE(r.err.find("kalvora: ModemManager has no modem " + c.modem.substr(3)), std::string::npos)
                << r.err;
        }
    }
    // A selector that is no selector is a usage error, before any bus is asked.
    auto bad = program_.Headless({"--modem", "mm:first", "--menu", "Get info"}, "", 10s);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("kalvora: --modem: a modem is chosen by index, IMEI or object path"), std::string::npos)
        << bad.err;
}

// With two modems and no selector, the program names both and chooses neither; an index chooses.
TEST_F(MmProgram, SeveralModemsNeedASelector) {
    Rig& rig = Start(Options("", true, true, true, true));
    if (HasFailure()) return;
    ASSERT_EQ(rig.ModemPaths().size(), 2u);
    auto r = Run("Get info");
    EXPECT_EQ(r.out.substr(0, r.out.find("ID: ")), "C: 0x57 F: SmsGetSMSC\nC: 0x57 F: SmsGetPhoneNumber\n");
    EXPECT_NE(r.err.find("kalvora: ModemManager has several modems (" + rig.ModemPaths()[0] + ", " +
                         rig.ModemPaths()[1] + "): choose one with --modem mm:INDEX"),
              std::string::npos)
        << r.err;
    const std::string index = rig.ModemPath().substr(rig.ModemPath().rfind('/') + 1);
    auto chosen = Run("Get info", "mm:" + index);
    EXPECT_EQ(chosen.out.substr(0, chosen.out.find("ID: ")), "C: 0x32 F: SmsGetSMSC\nPhone number: +15550100\n")
        << chosen.err;
}

}  // namespace
}  // namespace kalvora::testing

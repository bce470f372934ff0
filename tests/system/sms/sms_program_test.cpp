// The whole program, headless, with the built-in modem emulator over a real pty: both clock
// commands, every failure row of the exchange, the first-time path, the report routes, a report
// that never comes and a modem that stops answering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/plausible_time.h"
#include "tests/support/process.h"
#include "tests/support/require.h"

namespace kalvora::testing {
namespace {

using namespace std::chrono_literals;

const std::string kNetwork = kalvora::test::NetworkTimeSetting();
// A service centre's stamp at 03:55:00 +00 of the plausible day, as a PDU carries it.
const std::string kStamp0355 =
    kalvora::test::StampHex(kalvora::test::PlausibleTime(std::chrono::hours(3) + std::chrono::minutes(55)), 0);

class SmsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(::access(program_.exe().c_str(), X_OK) == 0, "the kalvora executable is not built");
    }

    // Stores `number` as the destination number before the run, in the emulator's own registry.
    void StoreNumber(const std::u16string& number) {
        WriteRegistryWithNumber(program_.dir() / "state/kalvora/emulator/registry.reg", number);
    }

    // kalvora --ui headless --modem emulator:<settings> --menu <item>, with `script` (if any).
    ProcessResult Run(const std::string& settings, const std::string& menu, const std::string& script = "",
                      std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--modem", "emulator:" + settings,  "--menu", menu,
                                         "--trace", program_.dir() / "trace"};
        if (!script.empty()) {
            args.push_back("--script");
            args.push_back("-");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return program_.Headless(args, script, 60s);
    }

    std::string Trace() {
        std::ifstream in(program_.dir() / "trace");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Kalvora program_;
};

// The exchange's lines up to the report, for a stored +15550100.
const std::string kSent = "Phone number: +15550100\nMessage to +15550100 sent\nWaiting for delivery report...\n";

TEST_F(SmsProgram, NoSmsSetsTheNetworkTime) {
    auto r = Run(kNetwork, "Get time(No SMS)", "screen\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("--- screen")),
              "Phone time has been updated to 9:5:7 " + kalvora::test::LogDate() + "\n");
    // The device clock in the title bar now runs from the network's time.
    const std::string screen = ScreenDump(r.out);
    EXPECT_NE(screen.substr(0, screen.find('\n')).find("09:05"), std::string::npos) << screen;
}

TEST_F(SmsProgram, NoSmsWithoutNetworkTime) {
    auto r = Run(std::string(kNetwork) + ",nitz=off,cclk=factory", "Get time(No SMS)");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "C: 0x15 F: SmsGetTime\n");
}

TEST_F(SmsProgram, NoSmsAfterAnEarlierRunKnewTheTime) {
    ASSERT_EQ(Run(kNetwork, "Get time(No SMS)").exitCode, 0);
    // Same boot, same state folder, a modem that knows no time: the time heard before, run on.
    auto r = Run("nitz=off,cclk=factory", "Get time(No SMS)");
    EXPECT_TRUE(
        std::regex_match(r.out, std::regex("Phone time has been updated to 9:5:[7-9] " + kalvora::test::LogDate())))
        << r.out;
}

// A time from before the program was built (the emulator's network set to a day before it, as a factory
// clock would be) is no network's time: refused with 0x15, the clock untouched.
TEST_F(SmsProgram, NoSmsRefusesAHistoricTime) {
    auto r = Run(kalvora::test::NetworkTimeSetting(kalvora::test::TooEarlyTime()), "Get time(No SMS)");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "C: 0x15 F: SmsGetTime\n");
    EXPECT_NE(Trace().find("network time report refused"), std::string::npos) << Trace();
}

// A modem that is not there knows no time, whatever an earlier run heard.
TEST_F(SmsProgram, NoSmsWithoutAModemIsNotConnected) {
    ASSERT_EQ(Run(kNetwork, "Get time(No SMS)").exitCode, 0);
    auto r =
        program_.Headless({"--modem", std::string(program_.dir() / "ttyUSB9"), "--menu", "Get time(No SMS)"}, "", 60s);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "C: 0x48f F: SmsGetTime\n");
}

// The service centre's stamps win over the modem's clock: a report whose discharge time (and
// centre stamp) is 03:55:00 UTC, nearly five hours before the emulator's network time and clock,
// sets the clock to the discharge time carried forward from the report's arrival.
TEST_F(SmsProgram, SmscTimeIsTheReportsDischargeTime) {
    StoreNumber(u"+15550100");
    // Centre +15550000, reference 7, recipient +15550100, both stamps 03:55:00 +00 of the plausible day.
    const std::string pdu =
        "059151550000"
        "0607089151551000" +
        kStamp0355 + kStamp0355 + "00";
    auto r = Run(std::string(kNetwork) + ",report-delay=300,report-pdu=" + pdu, "Get time from SMSC");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("Phone number: \\+15550100\nMessage to \\+15550100 sent\n"
                                                   "Waiting for delivery report...\nMsg delivered to \\+15550100\n"
                                                   "SMSC: \\+15550000 TS: 3:55:0 " +
                                                   kalvora::test::LogDate() +
                                                   "\nMSG_STATUS_0_RECEIVEDBYSME\n"
                                                   "SMSC's time: 3:55:[0-2] " +
                                                   kalvora::test::LogDate() + "\nYour time has been updated\n")))
        << r.out;
    EXPECT_NE(Trace().find("sms: time from the service centre's stamp"), std::string::npos) << Trace();
}

// The emulator as real modems (its profile table names their manuals and transcripts): a SIM800's
// factory clock 04/01/01,00:00:40+12 is never taken, its network time comes as *PSUTTZ a moment
// after AT+CLTS=1, within the driver's listen; a Quectel's +CTZE comes 100 ms after AT+CTZR=2; a
// Huawei's clock has no zone; a G24 writes a blank after the comma. A factory clock and nothing
// else heard is 0x15; a report's discharge time wins over everything.
struct ProfileCase {
    const char* name;
    std::string settings;
    const char* menu;
    std::string log;  // a regular expression over the whole output
    int exitStatus;
};

// Centre +15550000, reference 7, recipient +15550100, both stamps 03:55:00 +00 of the plausible day.
const std::string kReportAt0355 =
    "report-pdu=059151550000"
    "0607089151551000" +
    kStamp0355 + kStamp0355 + "00";
const std::string kLogAt0355 =
    "Phone number: \\+15550100\nMessage to \\+15550100 sent\nWaiting for delivery report...\n"
    "Msg delivered to \\+15550100\nSMSC: \\+15550000 TS: 3:55:0 " +
    kalvora::test::LogDate() +
    "\n"
    "MSG_STATUS_0_RECEIVEDBYSME\nSMSC's time: 3:55:[0-2] " +
    kalvora::test::LogDate() + "\nYour time has been updated\n";
const std::string kUpdated = "Phone time has been updated to 9:5:[7-9] " + kalvora::test::LogDate();

class SmsProfiles : public SmsProgram, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(SmsProfiles, BothClockCommandsLogWhatTheModemGives) {
    StoreNumber(u"+15550100");
    auto r = Run(std::string(kNetwork) + ",report-delay=300," + GetParam().settings, GetParam().menu);
    EXPECT_EQ(r.exitCode, GetParam().exitStatus) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(GetParam().log))) << r.out << Trace();
}

INSTANTIATE_TEST_SUITE_P(
    Modems, SmsProfiles,
    ::testing::Values(
        ProfileCase{"Sim800NoSms", "profile=sim800", "Get time(No SMS)",
                    "Phone time has been updated to 9:5:[7-9] " + kalvora::test::LogDate(), 0},
        ProfileCase{"Sim800FactoryClockOnly", "profile=sim800,nitz=off", "Get time(No SMS)", "C: 0x15 F: SmsGetTime\n",
                    1},
        ProfileCase{"Sim800Smsc", "profile=sim800,nitz=off," + kReportAt0355, "Get time from SMSC", kLogAt0355, 0},
        ProfileCase{"QuectelNoSms", "profile=quectel,cclk=factory", "Get time(No SMS)", kUpdated, 0},
        ProfileCase{"QuectelNeverHeardTheNetwork", "profile=quectel,nitz=off,cclk=factory", "Get time(No SMS)",
                    "C: 0x15 F: SmsGetTime\n", 1},
        ProfileCase{"QuectelSmsc", "profile=quectel," + kReportAt0355, "Get time from SMSC", kLogAt0355, 0},
        ProfileCase{"HuaweiNoSms", "profile=huawei", "Get time(No SMS)", kUpdated, 0},
        ProfileCase{"HuaweiClockWithoutZone", "profile=huawei,nitz=off", "Get time(No SMS)", "C: 0x15 F: SmsGetTime\n",
                    1},
        ProfileCase{"HuaweiSmsc", "profile=huawei,nitz=off," + kReportAt0355, "Get time from SMSC", kLogAt0355, 0},
        ProfileCase{"G24NoSms", "profile=g24,nitz=off", "Get time(No SMS)", kUpdated, 0},
        ProfileCase{"G24Smsc", "profile=g24," + kReportAt0355, "Get time from SMSC", kLogAt0355, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExchangeCase {
    const char* name;
    std::string settings;
    std::string log;  // a regular expression over the whole output
    int exitStatus;   // 1 when a step failed
};

class SmsExchange : public SmsProgram, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(SmsExchange, LogsWhatTheRowSays) {
    StoreNumber(u"+15550100");
    auto r = Run(std::string(kNetwork) + ",report-delay=50," + GetParam().settings, "Get time from SMSC");
    EXPECT_EQ(r.exitCode, GetParam().exitStatus) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(GetParam().log))) << r.out;
}

const std::string kReport =
    "Msg delivered to \\+15550100\nSMSC: \\+15550000 TS: 9:5:[7-9] " + kalvora::test::LogDate() + "\n";
const std::string kSetTime = "SMSC's time: 9:5:[7-9] " + kalvora::test::LogDate() + "\nYour time has been updated\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, SmsExchange,
    ::testing::Values(
        ExchangeCase{"Delivered", "report=cds",
                     "Phone number: \\+15550100\nMessage to \\+15550100 sent\nWaiting for delivery report...\n" +
                         kReport + "MSG_STATUS_0_RECEIVEDBYSME\n" + kSetTime,
                     0},
        ExchangeCase{"StoredReport", "report=cdsi-sr",
                     "Phone number: \\+15550100\nMessage to \\+15550100 sent\nWaiting for delivery report...\n" +
                         kReport + "MSG_STATUS_0_RECEIVEDBYSME\n" + kSetTime,
                     0},
        ExchangeCase{"NotDelivered", "report-status=0x46",
                     "Phone number: \\+15550100\nMessage to \\+15550100 sent\nWaiting for delivery report...\n" +
                         kReport + "MSG_STATUS_0_VPEXPIRED\n" + kSetTime,
                     0},
        ExchangeCase{"OpenFails", "fail=CMGF:ERROR", "Phone number: \\+15550100\nC: 0x4005 F: SmsOpen\n", 1},
        ExchangeCase{"SendRefused", "fail=CMGS:500", "Phone number: \\+15550100\nC: 0x1f4 F: SmsSendMessage\n", 1},
        ExchangeCase{"SmscFails", "fail=CSCA:ERROR",
                     "Phone number: \\+15550100\nMessage to \\+15550100 sent\nWaiting for delivery report...\n"
                     "Msg delivered to \\+15550100\nC: 0x4005 F: SmsGetSMSC\nTS: 9:5:[7-9] " +
                         kalvora::test::LogDate() +
                         "\n"
                         "MSG_STATUS_0_RECEIVEDBYSME\n" +
                         kSetTime,
                     1},
        // The modem goes silent after taking the message: found out by its probe, not by the
        // 25-second wait; no network time was ever heard, and the silent modem is the reason.
        ExchangeCase{"HangupAfterSendNoTime", "hangup-after=CMGS,nitz=off,cclk=factory",
                     "Phone number: \\+15550100\nMessage to \\+15550100 sent\nWaiting for delivery report...\n"
                     "C: 0x48f F: SmsGetMessageStatus\nC: 0x48f F: SmsGetSMSC\nTS: 0:0:0 0/0/0\n"
                     "C: 0x48f F: SmsGetTime\n",
                     1},
        // The network's time heard before the modem went silent is that modem's: with none
        // answering now, no time is known.
        ExchangeCase{"HangupAfterSend", "hangup-after=CMGS",
                     "Phone number: \\+15550100\nMessage to \\+15550100 sent\nWaiting for delivery report...\n"
                     "C: 0x48f F: SmsGetMessageStatus\nC: 0x48f F: SmsGetSMSC\nTS: 0:0:0 0/0/0\n"
                     "C: 0x48f F: SmsGetTime\n",
                     1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmsProgram, ReportThatNeverComesEndsTheWaitAfter25Seconds) {
    StoreNumber(u"+15550100");
    auto r = Run(std::string(kNetwork) + ",report=none", "Get time from SMSC");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("Phone number: \\+15550100\nMessage to \\+15550100 sent\n"
                                                   "Waiting for delivery report...\nC: 0x5b4 F: SmsGetMessageStatus\n"
                                                   "SMSC: \\+15550000 TS: 0:0:0 0/0/0\n"
                                                   "SMSC's time: 9:5:(3[0-9]) " +
                                                   kalvora::test::LogDate() + "\nYour time has been updated\n")))
        << r.out;
    EXPECT_GE(r.elapsed, 25s);
}

TEST_F(SmsProgram, RefusedNumberNeverReachesTheModem) {
    StoreNumber(u"+1555\rAT+CMGD=1,4");
    auto r = Run(kNetwork, "Get time from SMSC");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out.substr(r.out.find("C: ")), "C: 0x57 F: SmsSendMessage\n");
    EXPECT_EQ(Trace().find("CMGD"), std::string::npos);
    EXPECT_EQ(Trace().find("AT+CMGS"), std::string::npos);
}

struct FirstTimeCase {
    const char* name;
    std::string settings;
    std::string script;
    std::string log;
    int exitStatus;  // 1 when a step failed
};

class SmsFirstTime : public SmsProgram, public ::testing::WithParamInterface<FirstTimeCase> {};

TEST_P(SmsFirstTime, DetectsAsksAndSends) {
    auto r =
        Run(std::string(kNetwork) + ",report-delay=50," + GetParam().settings, "Get time from SMSC", GetParam().script);
    EXPECT_EQ(r.exitCode, GetParam().exitStatus) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(GetParam().log))) << r.out;
}

const std::string kDetected =
    "You are performing time update for a first time\nPhone number detected\nPlease verify your number and click OK\n";
const std::string kNotDetected =
    "You are performing time update for a first time\nC: 0x490 F: SmsGetPhoneNumber\nPlease fill in your phone "
    "number\n";

INSTANTIATE_TEST_SUITE_P(
    Paths, SmsFirstTime,
    ::testing::Values(FirstTimeCase{"DetectedConfirmed", "", "key F1\n",
                                    kDetected +
                                        "Phone number: \\+15550100\nMessage to \\+15550100 sent\n"
                                        "Waiting for delivery report...\n" +
                                        kReport + "MSG_STATUS_0_RECEIVEDBYSME\n" + kSetTime,
                                    0},
                      FirstTimeCase{"DetectedCancelled", "", "key F2\n",
                                    kDetected +
                                        "Phone number: \\+15550100\nMessage to \\+15550100 sent\n"
                                        "Waiting for delivery report...\n" +
                                        kReport + "MSG_STATUS_0_RECEIVEDBYSME\n" + kSetTime,
                                    0},
                      FirstTimeCase{"NoOwnNumberTyped", "own-number=", "key DOWN\ntype +15550100\nkey F1\n",
                                    kNotDetected +
                                        "Phone number: \\+15550100\nMessage to \\+15550100 sent\n"
                                        "Waiting for delivery report...\n" +
                                        kReport + "MSG_STATUS_0_RECEIVEDBYSME\n" + kSetTime,
                                    1},
                      // The empty number is sent as an empty address; the network refuses it (unassigned number).
                      FirstTimeCase{"NoOwnNumberCancelled", "own-number=", "key F2\n",
                                    kNotDetected + "Phone number: \nC: 0x1 F: SmsSendMessage\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// On first use the command leaves the number dialog open; an action that follows on the command
// line is for the main dialog: the number dialog is closed as Back would (the detected number
// stays stored and is sent to), then the action runs from the main dialog's menu.
class SmsFirstTimeThenAction : public SmsProgram, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(SmsFirstTimeThenAction, RunsFromTheMainDialog) {
    auto r = Run(std::string(kNetwork) + ",report-delay=50", "Get time from SMSC", "", GetParam());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = kDetected +
                            "Phone number: \\+15550100\nMessage to \\+15550100 sent\n"
                            "Waiting for delivery report...\n" +
                            kReport + "MSG_STATUS_0_RECEIVEDBYSME\n" + kSetTime +
                            "Phone time has been updated to 9:5:[0-9]+ " + kalvora::test::LogDate() + "\n?";
    EXPECT_TRUE(std::regex_match(r.out, std::regex(log))) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Actions, SmsFirstTimeThenAction,
                         ::testing::Values(std::vector<std::string>{"--menu", "Get time(No SMS)"},
                                           std::vector<std::string>{"--command", "40007"}),
                         [](const auto& info) { return info.param[0] == "--menu" ? "Menu" : "Command"; });

// The privilege row: the Linux clock without CAP_SYS_TIME. The network time is "now", so even a
// clock that could be set would only be set right.
TEST_F(SmsProgram, SettingTheSystemClockWithoutPrivilege) {
    KALVORA_REQUIRE(::access("/usr/bin/setpriv", X_OK) == 0, "needs setpriv (util-linux)");
    // Make sure the capability really is gone before the program may try.
    auto check = RunProcess({"/usr/bin/setpriv", "--bounding-set=-sys_time", "--inh-caps=-sys_time", "--", "/bin/grep",
                             "CapEff", "/proc/self/status"},
                            {}, "", 5s);
    ASSERT_EQ(check.exitCode, 0) << check.err;
    const unsigned long long eff = std::stoull(check.out.substr(check.out.find(':') + 1), nullptr, 16);
    ASSERT_EQ(eff & (1ull << 25), 0u) << "CAP_SYS_TIME still held";

    std::vector<std::string> argv = {"/usr/bin/setpriv",
                                     "--bounding-set=-sys_time",
                                     "--inh-caps=-sys_time",
                                     "--",
                                     program_.exe(),
                                     "--ui",
                                     "headless",
                                     "--modem",
                                     "emulator",
                                     "--clock",
                                     "system",
                                     "--menu",
                                     "Get time(No SMS)"};
    auto r = RunProcess(argv, program_.env(), "", 20s);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "C: 0x522 F: SetSystemTime\n");
}

TEST_F(SmsProgram, NoSmsOnAPortThatNeverAnswers) {
    // A pseudo-terminal nobody answers on: the modem is the reason there is no time.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string device = ::ptsname(master);
    auto r = program_.Headless({"--modem", device, "--menu", "Get time(No SMS)"}, "", 60s);
    ::close(master);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "C: 0x48f F: SmsGetTime\n");
}

// The times "Phone time has been updated to h:m:s d/m/y" names in a run's output, in order.
std::vector<std::chrono::sys_seconds> UpdatedTimes(const std::string& out) {
    std::vector<std::chrono::sys_seconds> times;
    const std::regex line("Phone time has been updated to (\\d+):(\\d+):(\\d+) (\\d+)/(\\d+)/(\\d+)");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        auto n = [&](int i) { return std::stoi((*it)[i].str()); };
        const std::chrono::year_month_day date{std::chrono::year(n(6)), std::chrono::month(static_cast<unsigned>(n(5))),
                                               std::chrono::day(static_cast<unsigned>(n(4)))};
        times.push_back(std::chrono::sys_days(date) + std::chrono::hours(n(1)) + std::chrono::minutes(n(2)) +
                        std::chrono::seconds(n(3)));
    }
    return times;
}

// A Quectel whose receiver is on, its network a minute ahead of true time (the host's): before
// the receiver's fix the clock takes the network's time; a moment later, with the fix, the
// satellites' time, within a second of true time, named in the notice. Without a fix ever, the
// network's time stays, a minute ahead.
TEST_F(SmsProgram, NoSmsTakesGnssTimeOnceTheReceiverHasItsFix) {
    struct Case {
        const char* gnss;
        std::chrono::seconds last;  // the last setting's time against true time
        bool named;
    };
    for (const Case c : {Case{"fix-after:1", 0s, true}, Case{"nofix", 60s, false}}) {
        SCOPED_TRACE(c.gnss);
        const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        auto r = Run(std::string("profile=quectel,network-offset=60000,gnss=") + c.gnss, "Get time(No SMS)",
                     "wait 1500\nmenu Get time(No SMS)\n");
        const auto after = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto times = UpdatedTimes(r.out);
        ASSERT_EQ(times.size(), 2u) << r.out;
        // The first setting, before any fix, is the network's.
        EXPECT_GE(times[0], before + 59s) << r.out;
        EXPECT_LE(times[0], after + 61s) << r.out;
        EXPECT_GE(times[1], before + c.last - 1s) << r.out;
        EXPECT_LE(times[1], after + c.last + 1s) << r.out;
        const std::string trace = Trace();
        EXPECT_EQ(trace.find("sms: time from GNSS (fix ") != std::string::npos, c.named) << trace;
        EXPECT_NE(trace.find("sms: GNSS gives no fix"), std::string::npos) << trace;
        // The next case starts afresh: no time heard, no trace.
        std::filesystem::remove(program_.dir() / "state/kalvora/emulator/network-time");
        std::filesystem::remove(program_.dir() / "trace");
    }
}

// A receiver that is off is left off unless the user allows starting it: a SIM7600 then reads
// its fix through AT+CGPSINFO once started.
TEST_F(SmsProgram, NoSmsStartsTheReceiverOnlyWhenAllowed) {
    for (const bool start : {false, true}) {
        SCOPED_TRACE(start);
        std::vector<std::string> extra;
        if (start) extra = {"--gnss", "start"};
        auto r = Run("profile=sim7600,network-offset=60000,gnss=off", "Get time(No SMS)",
                     "wait 1500\nmenu Get time(No SMS)\n", extra);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string trace = Trace();
        EXPECT_NE(trace.find(start ? "sms: GNSS receiver on" : "sms: GNSS receiver off, left off"), std::string::npos)
            << trace;
        EXPECT_EQ(trace.find("sms: time from GNSS (fix ") != std::string::npos, start) << trace;
        // The next case starts afresh: no time heard, no trace.
        std::filesystem::remove(program_.dir() / "state/kalvora/emulator/network-time");
        std::filesystem::remove(program_.dir() / "trace");
    }
}

}  // namespace
}  // namespace kalvora::testing

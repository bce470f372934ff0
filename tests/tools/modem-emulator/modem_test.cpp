// The modem state machine with time as an input: status reports and incoming messages fall due
// exactly report-delay after the send, with time stamps from the network's running clock.
#include "tools/modem-emulator/modem.h"

#include <gtest/gtest.h>

#include "host/gsm/pdu.h"
#include "tests/support/plausible_time.h"

namespace kalvora::modem {
namespace {

using namespace std::chrono_literals;
namespace pdu = kalvora::gsm::pdu;

// 2008-01-03 09:05:07 UTC, the network's time at the moment t0_. In the default zone +04 (one
// hour) it reads 10:05:07, which is where the expected clock values below come from.
const auto kNetworkStart = std::chrono::sys_days(std::chrono::year(2008) / 1 / 3) + 9h + 5min + 7s;

// Drives a Modem with no terminal, thread or real clock: each call says how long after t0_ it
// happens, so a test can check a single millisecond and wait hours without sleeping. Make has to
// come first, since there is no modem before it; then Run, Send and AdvanceTo each return the
// output of their own step.
class ModemClock : public ::testing::Test {
protected:
    void Make(std::vector<std::string> keyValues) {
        // Without the echo an answer can be compared as a whole string. It is added here so that
        // no test has to ask for it.
        keyValues.push_back("echo=off");
        auto settings = ParseSettings(keyValues);
        ASSERT_TRUE(settings) << settings.error();
        // Ties the steady clock to the network's clock: t0_ and kNetworkStart are the same moment,
        // and a stamp is the start plus the time passed since.
        modem_.emplace(*settings, t0_, kNetworkStart);
    }
    // Takes the output away along with reading it, so the next call returns only what is new.
    std::string Run(const std::string& bytes, std::chrono::milliseconds at) {
        modem_->Feed(bytes, t0_ + at);
        return modem_->TakeOutput();
    }
    // Lets time pass with nothing typed; what has fallen due by then comes out.
    std::string AdvanceTo(std::chrono::milliseconds at) {
        modem_->Advance(t0_ + at);
        return modem_->TakeOutput();
    }
    // Sends a message at `at`; gives the answer after the PDU.
    std::string Send(const std::string& number, bool report, std::chrono::milliseconds at) {
        // The text is fixed, and the test that sends to the modem's own number looks for it again
        // in the message that comes back.
        pdu::Submit submit;
        submit.destination = pdu::ParseNumber(number).value();
        submit.statusReportRequest = report;
        submit.text = u"time";
        auto encoded = pdu::EncodeSubmit(submit).value();
        // Both halves carry the same time, so delays count from exactly that moment. The prompt is
        // checked here, and only the answer to the PDU is returned; with a submit-delay that
        // answer is empty.
        EXPECT_EQ(Run("AT+CMGS=" + std::to_string(encoded.tpduLength) + "\r", at), "\r\n> ");
        return Run(encoded.hex + "\x1a", at);
    }
    // The PDU line of a "+CDS: n" or "+CMT: ,n" result.
    static std::string PduOf(const std::string& urc) {
        // The search starts at 2 to pass over the leading \r\n. In "\r\n+CDS: 23\r\n<hex>\r\n" it
        // finds index 10, the hex starts at 12, and size - 10 - 4 leaves out the header and the
        // final \r\n. The argument has to be one single result, or the next one would be taken
        // along.
        size_t first = urc.find("\r\n", 2);
        return urc.substr(first + 2, urc.size() - first - 4);
    }

    // Not zero, so a modem that took the raw clock value for the time passed would give itself
    // away.
    SteadyTime t0_ = SteadyTime(std::chrono::hours(1000));
    // Optional because a Modem needs its settings when it is built, and those are known only in
    // Make.
    std::optional<Modem> modem_;
};

TEST_F(ModemClock, ReportFallsDueAtTheDelayNotBefore) {
    Make({"report-delay=2000", "tz=-12"});
    EXPECT_EQ(Run("AT+CNMI=2,1,0,1,0\r", 0ms), "\r\nOK\r\n");
    EXPECT_EQ(Send("+15550199", true, 500ms), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    // Sent at 500 ms with a delay of 2000 ms. NextDue is how a caller learns how long it may
    // sleep, so it has to name the exact moment.
    EXPECT_EQ(modem_->NextDue(), t0_ + 2500ms);
    EXPECT_EQ(AdvanceTo(2499ms), "");
    std::string urc = AdvanceTo(2500ms);
    // The 23 is the length of the TPDU in octets, and it is passed to the decoder below.
    ASSERT_TRUE(urc.starts_with("\r\n+CDS: 23\r\n")) << urc;
    auto report = pdu::DecodeStatusReport(PduOf(urc), 23);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->reference, 1);
    // Received at 09:05:07.5 UTC, discharged at 09:05:09.5: -03:00 local time.
    EXPECT_EQ(report->serviceCentreTime, (pdu::Timestamp{2008, 1, 3, 6, 5, 7, -12}));
    // Stamps drop the fraction of a second: 7.5 s reads 7, and 9.5 s reads 9.
    EXPECT_EQ(report->dischargeTime, (pdu::Timestamp{2008, 1, 3, 6, 5, 9, -12}));
    // With the only report delivered, nothing may be left that would wake the caller again.
    EXPECT_EQ(modem_->NextDue(), std::nullopt);
}

TEST_F(ModemClock, ReferencesCountUpAndWrap) {
    // No reports, so that each answer stands alone and can be compared whole.
    Make({"report=none"});
    // The reference is a single octet that starts at 1: message 255 gets 255, and message 256 gets
    // 0.
    for (int i = 1; i <= 256; ++i) {
        std::string answer = Send("+15550199", true, 0ms);
        ASSERT_EQ(answer, "\r\n+CMGS: " + std::to_string(i % 256) + "\r\n\r\nOK\r\n") << i;
    }
}

TEST_F(ModemClock, OwnNumberComesBackBeforeItsReport) {
    Make({"report-delay=1000"});
    // The second value, 2, hands incoming messages over directly as +CMT, and the fourth, 1, does
    // the same for reports as +CDS, so both appear in one output.
    Run("AT+CNMI=2,2,0,1,0\r", 0ms);
    Send("+15550100", true, 0ms);
    // The message and its report fall due at the same moment, so only their order in the output
    // tells them apart.
    std::string urcs = AdvanceTo(1000ms);
    size_t cmt = urcs.find("\r\n+CMT: ,");
    size_t cds = urcs.find("\r\n+CDS: ");
    ASSERT_NE(cmt, std::string::npos) << urcs;
    ASSERT_NE(cds, std::string::npos) << urcs;
    EXPECT_LT(cmt, cds);
    // Cuts the output where the report begins, since PduOf expects a single result.
    auto deliver = pdu::DecodeDeliver(PduOf(urcs.substr(cmt, cds - cmt)));
    ASSERT_TRUE(deliver) << deliver.error();
    EXPECT_EQ(deliver->originator.text, "+15550100");
    EXPECT_EQ(deliver->text, u"time");
    // The time the network took the message, 09:05:07 UTC or 10:05:07 in zone +04, and not that of
    // its delivery a second later.
    EXPECT_EQ(deliver->serviceCentreTime, (pdu::Timestamp{2008, 1, 3, 10, 5, 7, 4}));
}

TEST_F(ModemClock, NetworkClockRunsFromItsStart) {
    Make({"network-time=2008-01-03T09:05:07Z"});
    EXPECT_EQ(Run("AT+CCLK?\r", 0ms), "\r\n+CCLK: \"08/01/03,10:05:07+04\"\r\n\r\nOK\r\n");
    // The seconds step exactly at 1000 ms, not a millisecond before.
    EXPECT_EQ(Run("AT+CCLK?\r", 999ms), "\r\n+CCLK: \"08/01/03,10:05:07+04\"\r\n\r\nOK\r\n");
    EXPECT_EQ(Run("AT+CCLK?\r", 1000ms), "\r\n+CCLK: \"08/01/03,10:05:08+04\"\r\n\r\nOK\r\n");
    // 14 hours after 10:05:07 is 00:05:07 on the next day, so the date has to change with the
    // local time.
    EXPECT_EQ(Run("AT+CCLK?\r", std::chrono::hours(14)), "\r\n+CCLK: \"08/01/04,00:05:07+04\"\r\n\r\nOK\r\n");
}

TEST_F(ModemClock, ClockSetByTheTerminalRunsOn) {
    Make({"cclk=factory"});
    // The factory clock starts at 80/01/01,00:00:00 and runs from there: 61 s later it shows one
    // minute and one second.
    EXPECT_EQ(Run("AT+CCLK?\r", 61s), "\r\n+CCLK: \"80/01/01,00:01:01+00\"\r\n\r\nOK\r\n");
    EXPECT_EQ(Run("AT+CCLK=\"21/02/03,04:05:06-08\"\r", 100s), "\r\nOK\r\n");
    // Set at 100 s and read at 110 s, it has gone on by ten seconds and kept the zone it was
    // given.
    EXPECT_EQ(Run("AT+CCLK?\r", 110s), "\r\n+CCLK: \"21/02/03,04:05:16-08\"\r\n\r\nOK\r\n");
    // Month 13 is refused. AT+CMEE=1 on the same line already applies to the command after it,
    // hence the code and not a bare ERROR.
    EXPECT_EQ(Run("AT+CMEE=1;+CCLK=\"21/13/03,04:05:06-08\"\r", 110s), "\r\n+CME ERROR: 50\r\n");
}

TEST_F(ModemClock, HangupAfterCmgsAlsoWithholdsTheReport) {
    Make({"hangup-after=CMGS", "report-delay=10"});
    Run("AT+CNMI=2,1,0,1,0\r", 0ms);
    // The command that triggers the hangup is still answered in full.
    EXPECT_EQ(Send("+15550199", true, 0ms), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    EXPECT_TRUE(modem_->Silent());
    // Long past the 10 ms at which the report would have been due.
    EXPECT_EQ(AdvanceTo(1000ms), "");
    EXPECT_EQ(Run("AT\r", 1000ms), "");
}

// A slow network: the answer to AT+CMGS comes submit-delay after the PDU, what the terminal
// types meanwhile is not read, and the report comes report-delay after the answer.
TEST_F(ModemClock, SlowSubmitIsAnsweredAtItsDelay) {
    Make({"submit-delay=3000", "report-delay=1000"});
    Run("AT+CNMI=2,1,0,1,0\r", 0ms);
    // Empty, because the answer is held back until 3000 ms; so NextDue names the answer first and
    // not the report.
    EXPECT_EQ(Send("+15550199", true, 0ms), "");
    EXPECT_EQ(modem_->NextDue(), t0_ + 3000ms);
    EXPECT_EQ(Run("AT\r", 1000ms), "");
    EXPECT_EQ(AdvanceTo(2999ms), "");
    const std::string out = AdvanceTo(3000ms);
    EXPECT_TRUE(out.starts_with("\r\n+CMGS: 1\r\n\r\nOK\r\n")) << out;
    // The report's delay counts from the answer, not from the PDU: 3000 + 1000 ms, so it is absent
    // here and present at 4000 ms.
    EXPECT_EQ(out.find("+CDS: "), std::string::npos) << out;
    EXPECT_TRUE(AdvanceTo(4000ms).starts_with("\r\n+CDS: "));
    EXPECT_EQ(Run("AT\r", 4001ms), "\r\nOK\r\n");
    // A cancelled PDU is answered at once.
    EXPECT_EQ(Run("AT+CMGS=20\r", 4000ms), "\r\n> ");
    EXPECT_EQ(Run("\x1b", 4000ms), "\r\nOK\r\n");
}

TEST_F(ModemClock, ReportsWaitForThePromptToEnd) {
    Make({"report-delay=10"});
    Run("AT+CNMI=2,1,0,1,0\r", 0ms);
    Send("+15550199", true, 0ms);
    // The prompt is open from 5 ms on, and the report falls due at 10 ms. A result printed now
    // would land in the middle of the PDU being typed.
    EXPECT_EQ(Run("AT+CMGS=20\r", 5ms), "\r\n> ");
    EXPECT_EQ(AdvanceTo(50ms), "");  // while the PDU is typed
    std::string out = Run("\x1b", 60ms);
    // The answer to ESC comes first, then the report that was held back, in the same output.
    EXPECT_TRUE(out.starts_with("\r\nOK\r\n\r\n+CDS: ")) << out;
}

// Noise, half-typed commands and random PDUs never break the modem: afterwards it still answers.
TEST_F(ModemClock, SurvivesNoiseMixedWithCommands) {
    // With no delay reports fall due at once, and this profile stores them, so the read, list and
    // storage commands among the pieces have something to work on.
    Make({"report-delay=0", "report=cdsi-sr"});
    // Whole commands, openings without an end, and the bytes that end or cancel a PDU. Strung
    // together at random they reach states that pure noise would hardly ever hit.
    static const char* kPieces[] = {"AT+CMGS=",    "AT+CNMI=2,2,0,2,0\r",
                                    "AT+CMGR=",    "AT+CPMS=\"SR\"\r",
                                    "ATE1\r",      "AT+CMGL=4\r",
                                    "AT+CSCA=\"",  "\x1a",
                                    "\x1b",        "\r",
                                    "AT+CTZR=2\r", "00",
                                    "31"};
    // A fixed seed, so that a failing run can be repeated.
    unsigned x = 2026;
    // The comma operator first steps x and then returns its upper 16 bits, a value from 0 to
    // 65535; the low bits of this generator repeat too soon to be of use.
    auto next = [&] { return x = x * 1103515245u + 12345u, x >> 16; };
    std::chrono::milliseconds at{0};
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        if (next() % 3 == 0) {
            bytes = kPieces[next() % std::size(kPieces)];
            // Completes an opening half of the time: "AT+CMGS=" followed by "20\r" opens the PDU
            // prompt, and the rounds after it type into that.
            if (next() % 2) bytes += std::to_string(next() % 200) + "\r";
        } else {
            for (unsigned n = next() % 40; n > 0; --n) {
                unsigned r = next();
                // Mixes hex digits, which a PDU accepts, with arbitrary bytes, which it does not.
                bytes.push_back(r % 2 ? "0123456789ABCDEF"[r % 16] : static_cast<char>(r));
            }
        }
        // Goes forward by 0 to 4 ms a round and never back, at most 80 s over the whole run.
        at += std::chrono::milliseconds(next() % 5);
        modem_->Feed(bytes, t0_ + at);
        modem_->TakeOutput();
    }
    // Brings the modem to a known state whatever the noise left: ESC leaves a PDU prompt, \r ends
    // a half-typed line, and ATE0 undoes an ATE1 from the pieces. The answers to these depend on
    // the noise and are not checked.
    Run("\x1b\rATE0\r", at);
    EXPECT_EQ(Run("AT\r", at), "\r\nOK\r\n");
}

// Each profile answers as its sources document it (the table in settings.cpp names them). The
// network starts at 2008-01-03 09:05:07 UTC in zone +04 (+01:00).
struct ProfileStep {
    std::string send;  // empty: only time passes
    // Counted from the start of the modem, not from the step before.
    std::chrono::milliseconds at;
    // The whole output of the step, compared exactly. An empty string means that nothing may come,
    // as at 2099 ms in the Sim800 case, one millisecond before its report.
    std::string answer;
};

struct ProfileCase {
    const char* name;
    std::vector<std::string> settings;
    std::vector<ProfileStep> steps;
};

// Takes the parameter through WithParamInterface because ModemClock already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class ProfileAnswers : public ModemClock, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileAnswers, AsDocumented) {
    Make(GetParam().settings);
    for (const ProfileStep& step : GetParam().steps) {
        // An empty string is not fed as input: the step only moves the clock, which is how unasked
        // reports are caught at their due time.
        std::string out = step.send.empty() ? AdvanceTo(step.at) : Run(step.send, step.at);
        EXPECT_EQ(out, step.answer) << step.send << " at " << step.at.count() << " ms";
    }
}

// Begins with its own \r\n, so after a line of information it gives the empty line between the
// two: "\r\nhuawei\r\n" + kOk is "\r\nhuawei\r\n\r\nOK\r\n".
const std::string kOk = "\r\nOK\r\n";

// In QuectelGnssFixAfter the network reads 09:05:09 after 2000 ms. Less its offset of 60 s the
// true time is 09:04:09; the receiver's own -1.5 s makes 09:04:07.5, given as 090407.0. In the
// Quectel case at 10 s, plain AT+QLTS still shows 10:05:07, the time last received from the
// network, while =1 and =2 have run on to :17 in UTC and in local time.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileAnswers,
    ::testing::Values(
        ProfileCase{"Kalvora",
                    {},
                    {{"AT+CTZR=2\r", 0ms, kOk + "\r\n+CTZE: \"+04\",0,\"2008/01/03,10:05:07\"\r\n"},
                     {"AT+QLTS=1\r", 0ms, "\r\nERROR\r\n"},
                     {"AT^NWTIME?\r", 0ms, "\r\nERROR\r\n"},
                     {"AT+CLTS=1\r", 0ms, "\r\nERROR\r\n"}}},
        ProfileCase{"Sim800",
                    {"profile=sim800"},
                    {{"AT+CGMI\r", 0ms, "\r\nSIMCOM_Ltd\r\n" + kOk},
                     {"AT+CCLK?\r", 2000ms, "\r\n+CCLK: \"04/01/01,00:00:42+12\"\r\n" + kOk},
                     {"AT+CTZR=1\r", 2000ms, "\r\nERROR\r\n"},
                     {"AT+CLTS=1\r", 2000ms, kOk},
                     {"", 2099ms, ""},
                     {"", 2100ms, "\r\n*PSUTTZ: 2008,1,3,9,5,9,\"+04\",0\r\n\r\nDST: 0\r\n"}}},
        ProfileCase{"Quectel",
                    {"profile=quectel"},
                    {{"AT+CGMI\r", 0ms, "\r\nQuectel\r\n" + kOk},
                     {"AT+CTZR=?\r", 0ms, "\r\n+CTZR: (0-2)\r\n" + kOk},
                     {"AT+CTZR=2\r", 0ms, kOk},
                     {"", 99ms, ""},
                     {"", 100ms, "\r\n+CTZE: \"+04\",0,\"2008/01/03,10:05:07\"\r\n"},
                     {"AT+QLTS=?\r", 10s, "\r\n+QLTS: (0-2)\r\n" + kOk},
                     {"AT+QLTS\r", 10s, "\r\n+QLTS: \"2008/01/03,10:05:07+04,0\"\r\n" + kOk},
                     {"AT+QLTS=1\r", 10s, "\r\n+QLTS: \"2008/01/03,09:05:17+04,0\"\r\n" + kOk},
                     {"AT+QLTS=2\r", 10s, "\r\n+QLTS: \"2008/01/03,10:05:17+04,0\"\r\n" + kOk}}},
        ProfileCase{"QuectelNeverHeardTheNetwork",
                    {"profile=quectel", "nitz=off"},
                    {{"AT+QLTS=1\r", 0ms, "\r\n+QLTS: \"\"\r\n" + kOk}}},
        ProfileCase{"Huawei",
                    {"profile=huawei", "tz=-12"},
                    {{"AT+CGMI\r", 0ms, "\r\nhuawei\r\n" + kOk},
                     {"AT+CPROT=?\r", 0ms, "\r\nCOMMAND NOT SUPPORT\r\n"},
                     {"AT+CCLK?\r", 0ms, "\r\n+CCLK: 2008/01/03,06:05:07\r\n" + kOk},
                     {"AT^NWTIME?\r", 0ms, "\r\n^NWTIME: 08/01/03,06:05:07-12,00\r\n" + kOk}}},
        ProfileCase{
            "HuaweiNeverHeardTheNetwork", {"profile=huawei", "nitz=off"}, {{"AT^NWTIME?\r", 0ms, "\r\nERROR\r\n"}}},
        ProfileCase{"G24",
                    {"profile=g24"},
                    {{"AT+CCLK=?\r", 0ms, "\r\n+CCLK: \"88/12/31, 23:59:59, (-47-+48)\"\r\n" + kOk},
                     {"AT+CCLK?\r", 0ms, "\r\n+CCLK: \"08/01/03, 10:05:07+04\"\r\n" + kOk},
                     {"AT+CCLK=\"01/01/01, 01:01:01-08\"\r", 0ms, kOk},
                     {"AT+CCLK?\r", 0ms, "\r\n+CCLK: \"01/01/01, 01:01:01-08\"\r\n" + kOk},
                     {"AT+CCLK=\"02/02/02, 02:02:02\"\r", 0ms, kOk},
                     {"AT+CCLK?\r", 0ms, "\r\n+CCLK: \"02/02/02, 02:02:02+00\"\r\n" + kOk},
                     {"AT+CCLK=\"03/03/03, 03:03:03+50\"\r", 0ms, "\r\nERROR\r\n"},
                     {"AT+CCLK\r", 0ms, kOk},
                     {"AT+CCLK?\r", 0ms, "\r\n+CCLK: \"08/01/03, 10:05:07+04\"\r\n" + kOk}}},
        // The receiver's clock is true time (the network's less its offset) plus its
        // own offset, at its last whole second; before its fix "not fixed now".
        ProfileCase{"QuectelGnssFixAfter",
                    {"profile=quectel", "network-offset=60000", "gnss=fix-after:2", "gnss-offset=-1500"},
                    {{"AT+CMEE=1\r", 0ms, kOk},
                     {"AT+QGPS?\r", 0ms, "\r\n+QGPS: 1\r\n" + kOk},
                     {"AT+QGPS=1\r", 0ms, "\r\n+CME ERROR: 504\r\n"},
                     {"AT+QGPSLOC=2\r", 1999ms, "\r\n+CME ERROR: 516\r\n"},
                     {"AT+QGPSLOC=2\r", 2000ms,
                      "\r\n+QGPSLOC: 090407.0,44.74770,-85.56527,1.2,192.0,3,277.11,0.0,0.0,030108,10\r\n" + kOk},
                     {"AT+QGPSEND\r", 2000ms, kOk},
                     {"AT+QGPSLOC=2\r", 2000ms, "\r\n+CME ERROR: 505\r\n"}}},
        ProfileCase{"QuectelGnssOffStartsAndFixesASecondLater",
                    {"profile=quectel"},
                    {{"AT+CMEE=1\r", 0ms, kOk},
                     {"AT+QGPS?\r", 0ms, "\r\n+QGPS: 0\r\n" + kOk},
                     {"AT+QGPSLOC=2\r", 0ms, "\r\n+CME ERROR: 505\r\n"},
                     {"AT+QGPS=1\r", 5000ms, kOk},
                     {"AT+QGPSLOC=2\r", 5999ms, "\r\n+CME ERROR: 516\r\n"},
                     {"AT+QGPSLOC=2\r", 6000ms,
                      "\r\n+QGPSLOC: 090513.0,44.74770,-85.56527,1.2,192.0,3,277.11,0.0,0.0,030108,10\r\n" + kOk}}},
        ProfileCase{"Sim7600GnssNoFix",
                    {"profile=sim7600", "gnss=nofix"},
                    {{"AT+CGMM\r", 0ms, "\r\nSIMCOM_SIM7600E-H\r\n" + kOk},
                     {"AT+CGPS?\r", 0ms, "\r\n+CGPS: 1,1\r\n" + kOk},
                     {"AT+CGPSINFO\r", 60s, "\r\n+CGPSINFO: ,,,,,,,,\r\n" + kOk},
                     {"AT+QGPSLOC=2\r", 60s, "\r\nERROR\r\n"}}},
        ProfileCase{"Sim7600GnssFix",
                    {"profile=sim7600", "gnss=fix-after:0"},
                    {{"AT+CGPSINFO\r", 1500ms,
                      "\r\n+CGPSINFO: 4854.642423,N,00250.293354,E,030108,090508.0,17.6,0.0,\r\n" + kOk},
                     {"AT+CGPS=0\r", 1500ms, kOk},
                     {"AT+CGPS?\r", 1500ms, "\r\n+CGPS: 0,1\r\n" + kOk}}},
        ProfileCase{"KalvoraHasNoReceiver",
                    {"gnss=fix-after:0"},
                    {{"AT+QGPS?\r", 0ms, "\r\nERROR\r\n"}, {"AT+CGPSINFO\r", 0ms, "\r\nERROR\r\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// nitz-every: once reports are on, one every period, each with the network's time then; one chain
// however often reporting is switched on, and none once it is switched off.
TEST_F(ModemClock, PeriodicNetworkTimeReports) {
    // The network's clock is the fixture's (kNetworkStart at t0_).
    const auto start = kNetworkStart;
    // One report every 2 s, but only from the moment the terminal switches reporting on.
    Make({"nitz-every=2"});
    // The network's local time (zone +04) that long after the start, as +CTZE reports it.
    const auto ctze = [&](std::chrono::seconds after) {
        return "\r\n+CTZE: \"+04\",0,\"" + kalvora::test::ModemTime(start + after, 4) + "\"\r\n";
    };
    EXPECT_EQ(AdvanceTo(10s), "") << "reports before the terminal asked for them";
    // Each switching on brings one report at once (this modem's lag is none), then the periodic
    // ones follow at 12 s, 14 s ...
    const std::string report = ctze(10s);
    EXPECT_EQ(Run("AT+CTZR=2\r", 10s), "\r\nOK\r\n" + report);
    // Switching on again brings another immediate report but must not start a second series;
    // otherwise the output at 12 s would hold two reports and differ from the single one expected.
    EXPECT_EQ(Run("AT+CTZR=2\r", 10s), "\r\nOK\r\n" + report);
    EXPECT_EQ(AdvanceTo(11999ms), "");
    EXPECT_EQ(AdvanceTo(12s), ctze(12s));
    EXPECT_EQ(AdvanceTo(14s), ctze(14s));
    // The series keeps its own rhythm from 10 s on: 12, 14 and then 16.
    EXPECT_EQ(modem_->NextDue(), t0_ + 16s);
    EXPECT_EQ(Run("AT+CTZR=0\r", 15s), "\r\nOK\r\n");
    // The reports due from 16 s on are dropped, and NextDue has to be empty as well, or a caller
    // would go on waking for nothing.
    EXPECT_EQ(AdvanceTo(30s), "");
    EXPECT_EQ(modem_->NextDue(), std::nullopt);
}

// power-on-nitz and sim=absent: the network's time comes unasked after power-on, before any
// registration and without a SIM, which the modem then says it lacks.
TEST_F(ModemClock, NetworkTimeAtPowerOnWithoutSim) {
    const auto start = kNetworkStart;
    // With nitz=off the usual time reports are out of the picture, so what arrives can only come
    // from power-on-nitz.
    Make({"power-on-nitz=1500", "sim=absent", "nitz=off"});
    EXPECT_EQ(modem_->NextDue(), t0_ + 1500ms);
    // Makes the missing SIM show as code 10 in the answers below; without it they would be a bare
    // ERROR.
    EXPECT_EQ(Run("AT+CMEE=1\r", 0ms), "\r\nOK\r\n");
    EXPECT_EQ(Run("AT+CREG?\r", 100ms), "\r\n+CREG: 0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(Run("AT+CIMI\r", 100ms), "\r\n+CME ERROR: 10\r\n");
    EXPECT_EQ(Run("AT+CPIN?\r", 100ms), "\r\n+CME ERROR: 10\r\n");
    EXPECT_EQ(AdvanceTo(1499ms), "");
    // 1.5 s after the start the clock reads 09:05:08 once the fraction is dropped, hence start +
    // 1s. The report comes although AT+CTZR was never sent.
    EXPECT_EQ(AdvanceTo(1500ms), "\r\n+CTZE: \"+04\",0,\"" + kalvora::test::ModemTime(start + 1s, 4) + "\"\r\n");
    EXPECT_EQ(AdvanceTo(60s), "") << "more than the one report of power-on";
}

}  // namespace
}  // namespace kalvora::modem

// The emulator over a real pseudo-terminal: scripted exchanges, one table row per behaviour.
#include "tools/modem-emulator/emulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/gsm/pdu.h"
#include "tests/support/plausible_time.h"
#include "tests/tools/modem-emulator/pty_peer.h"

namespace kalvora::modem {
namespace {

using namespace std::chrono_literals;
using testing::PtyPeer;
namespace pdu = kalvora::gsm::pdu;

// One turn of a scripted dialogue. ExchangeTest sends the first string, waits for the second, then
// listens that the absent one stays away; an empty string skips its part. So {"", "\r\n+CDS: "}
// types nothing and waits for a report, while {"AT\r", "", false, "OK", 300ms} demands that a
// command goes unanswered.
struct Step {
    std::string send;
    std::string expect;       // must arrive (bounded wait)
    // Compares everything read up to the end of the match with expect. Without it a step also
    // passes when an echo or an earlier result stands in front, so steps that prove the absence of
    // an echo need it.
    bool exact = false;       // ...and nothing else before it
    std::string absent = {};  // must not arrive within `quiet`
    // Has to be longer than the delay of the result that must not come, or the check passes too
    // early: the rows with report-delay=100 listen for 500 or 600 ms.
    std::chrono::milliseconds quiet = 0ms;
};

// One table row: the settings of a fresh emulator and the dialogue held with it. The name becomes
// the last part of the gtest name, so it has to be unique in the table and made of letters, digits
// and underscores.
struct Exchange {
    const char* name;
    std::vector<std::string> settings;
    std::vector<Step> steps;
};

// "AT+CMGS=<n>" and its PDU (default centre, class 1, status report when asked).
std::vector<Step> Submit(const std::string& number, const std::u16string& text, bool report,
                         const std::string& answer = "+CMGS: ") {
    // The message is built with the same PDU code that a driver uses, so the length in the command
    // and the hex that follows it agree by construction. Rows that need a wrong length or bad hex
    // write their steps by hand.
    pdu::Submit submit;
    submit.destination = pdu::ParseNumber(number).value();
    submit.statusReportRequest = report;
    submit.coding.messageClass = 1;
    submit.text = text;
    auto encoded = pdu::EncodeSubmit(submit).value();
    // The length counts the octets of the TPDU, without the service centre's address in front of
    // it. The hex goes out only after the prompt has arrived, and 0x1A (Ctrl-Z) ends it. With the
    // default answer the match stops right after "+CMGS: ", so the reference number and the final
    // OK are still unread; that is why many rows go on with a step that sends nothing and waits
    // for OK.
    return {{"AT+CMGS=" + std::to_string(encoded.tpduLength) + "\r", "\r\n> "}, {encoded.hex + "\x1a", answer}};
}

// Lines up steps written out by hand with the two that Submit returns, in the order given, since a
// row holds one flat list of steps.
std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The table is a local static, built on the first call, so it is complete whenever gtest asks for
// the parameters, whatever the order in which the globals are set up. Commands end in \r alone,
// while answers are framed in \r\n; with echo on the command comes first, so "AT\r" gives
// "AT\r\r\nOK\r\n".
const std::vector<Exchange>& Exchanges() {
    // Clock rows leave out the last digit of the seconds, because real time passes while the test
    // talks. The zone counts quarters of an hour: 09:05:07Z in the default zone +04 reads
    // 10:05:0x, and 01:05:07Z with tz=-12 is three hours earlier, 22:05:0x on the day before.
    // Error rows expect a bare ERROR for a +CME code until AT+CMEE=1 has been sent, whereas +CMS
    // codes appear without it.
    static const std::vector<Exchange> table = {
        {"EchoOnAtStart", {}, {{"AT\r", "AT\r\r\nOK\r\n", true}}},
        {"EchoOffSetting", {"echo=off"}, {{"AT\r", "\r\nOK\r\n", true}}},
        {"Ate0AndAte1",
         {},
         {{"ATE0\r", "ATE0\r\r\nOK\r\n", true},
          {"AT\r", "\r\nOK\r\n", true},
          {"ATE1\r", "\r\nOK\r\n", true},
          {"AT\r", "AT\r\r\nOK\r\n", true}}},
        {"AtzRestoresEcho",
         {"echo=off"},
         {{"ATE1\r", "\r\nOK\r\n", true}, {"ATZ\r", "ATZ\r\r\nOK\r\n", true}, {"AT\r", "\r\nOK\r\n", true}}},
        {"IdentityAndNetwork",
         {"echo=off"},
         {{"AT+CGMI\r", "\r\nKalvora\r\n\r\nOK\r\n", true},
          {"AT+CPIN?\r", "+CPIN: READY\r\n\r\nOK\r\n"},
          {"AT+CSQ;+CREG?\r", "+CSQ: 20,99\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
          {"AT+COPS?\r", "+COPS: 0,0,\"Kalvora Net\",0\r\n"},
          {"AT+CBC\r", "+CBC: 0,80\r\n"},
          {"AT+CGREG?\r", "+CGREG: 0,1\r\n"}}},
        {"FailWithCmsCodeAfterThePdu",
         {"echo=off", "fail=CMGS:500"},
         Submit("+15550199", u"x", true, "\r\n+CMS ERROR: 500\r\n")},
        {"FailWithBareError", {"echo=off", "fail=CSCA:ERROR"}, {{"AT+CSCA?\r", "\r\nERROR\r\n", true}}},
        {"FailJoinedWithPlus",
         {"echo=off", "fail=CSCA:ERROR+CPIN:10"},
         {{"AT+CSCA?\r", "\r\nERROR\r\n", true},
          {"AT+CPIN?\r", "\r\nERROR\r\n", true},  // +CME codes need AT+CMEE=1
          {"AT+CMEE=1\r", "\r\nOK\r\n", true},
          {"AT+CPIN?\r", "\r\n+CME ERROR: 10\r\n", true}}},
        {"HangupAfterCmgsAnswersItThenFallsSilent",
         {"echo=off", "hangup-after=CMGS", "report-delay=100"},
         Join({{{"AT+CNMI=2,1,0,1,0\r", "OK\r\n"}},
               Submit("+15550199", u"x", true),
               {{"", "\r\nOK\r\n"}, {"AT\r", "", false, "OK", 600ms}}})},
        {"HangupAfterCsca",
         {"echo=off", "hangup-after=CSCA"},
         {{"AT+CSCA?\r", "+CSCA: \"+15550000\",145\r\n\r\nOK\r\n"}, {"AT\r", "", false, "OK", 300ms}}},
        {"CnmiOffersCds",
         {"echo=off"},
         {{"AT+CNMI=?\r", "+CNMI: (0-3),(0-3),(0-3),(0,1),(0,1)\r\n"},
          {"AT+CNMI=2,1,0,2,0\r", "\r\n+CMS ERROR: 303\r\n"}}},
        {"CnmiOffersCdsiOnly",
         {"echo=off", "report=cdsi-sr"},
         {{"AT+CNMI=?\r", "+CNMI: (0-3),(0-3),(0-3),(0,2),(0,1)\r\n"},
          {"AT+CNMI=2,1,0,1,0\r", "\r\n+CMS ERROR: 303\r\n"}}},
        {"CnmiOffersNoReports",
         {"echo=off", "report=none"},
         {{"AT+CNMI=?\r", "+CNMI: (0-3),(0-3),(0-3),(0),(0,1)\r\n"}}},
        // ModemManager's three tries: broadcast indications (bm=2) are accepted, the status-report
        // route decides.
        {"CnmiAsModemManagerAsksCds",
         {"echo=off"},
         {{"AT+CNMI=2,1,2,1,0\r", "\r\nOK\r\n", true}, {"AT+CNMI?\r", "+CNMI: 2,1,2,1,0\r\n"}}},
        {"CnmiAsModemManagerAsksCdsi",
         {"echo=off", "report=cdsi-sm"},
         {{"AT+CNMI=2,1,2,1,0\r", "\r\n+CMS ERROR: 303\r\n", true}, {"AT+CNMI=2,1,2,2,0\r", "\r\nOK\r\n", true}}},
        {"CnmiAsModemManagerAsksNone",
         {"echo=off", "report=none"},
         {{"AT+CNMI=2,1,2,1,0\r", "\r\n+CMS ERROR: 303\r\n", true},
          {"AT+CNMI=2,1,2,2,0\r", "\r\n+CMS ERROR: 303\r\n", true},
          {"AT+CNMI=2,1,2,0,0\r", "\r\nOK\r\n", true}}},
        {"CnmiModeThreeAndBroadcastThree",
         {"echo=off"},
         {{"AT+CNMI=3,1,3,1,1\r", "\r\nOK\r\n", true},
          {"AT+CNMI=4\r", "\r\n+CMS ERROR: 303\r\n", true},
          {"AT+CNMI=2,1,4\r", "\r\n+CMS ERROR: 303\r\n", true}}},
        // The SIM's ICCID (TS 102 221: digits swapped in pairs, F as padding), as ModemManager reads it.
        {"IccidRead",
         {"echo=off"},
         {{"AT+CRSM=176,12258,0,0,10\r", "\r\n+CRSM: 144,0,\"981014301211811570F2\"\r\n\r\nOK\r\n", true}}},
        {"IccidOfTwentyDigits",
         {"echo=off", "iccid=89441000300123456789"},
         {{"AT+CRSM=176,12258,0,0,10\r", "\r\n+CRSM: 144,0,\"98440100031032547698\"\r\n\r\nOK\r\n", true}}},
        {"IccidUnreadable",
         {"echo=off", "iccid="},
         {{"AT+CRSM=176,12258,0,0,10\r", "\r\n+CRSM: 106,130\r\n\r\nOK\r\n", true}}},
        {"SimFileNotFound",
         {"echo=off"},
         {{"AT+CRSM=176,28478,0,0,0\r", "\r\n+CRSM: 106,130\r\n\r\nOK\r\n", true},
          {"AT+CRSM=178,12258,1,4,10\r", "\r\n+CRSM: 106,130\r\n\r\nOK\r\n", true},
          {"AT+CMEE=1;+CRSM=x\r", "\r\n+CME ERROR: 50\r\n", true}}},
        {"ReportAsCds",
         {"echo=off", "report-delay=100"},
         Join({{{"AT+CNMI=2,1,0,1,0\r", "OK\r\n"}}, Submit("+15550199", u"hello", true), {{"", "\r\n+CDS: "}}})},
        {"NoReportWithoutRequest",
         {"echo=off", "report-delay=100"},
         Join({{{"AT+CNMI=2,1,0,1,0\r", "OK\r\n"}},
               Submit("+15550199", u"hello", false),
               {{"", "OK\r\n", false, "+CDS", 500ms}}})},
        {"ReportNone",
         {"echo=off", "report=none", "report-delay=100"},
         Join({{{"AT+CNMI=2,1,0,0,0\r", "OK\r\n"}},
               Submit("+15550199", u"hello", true),
               {{"", "OK\r\n", false, "+CD", 500ms}}})},
        {"ReportStoredInSr",
         {"echo=off", "report=cdsi-sr", "report-delay=100"},
         Join({{{"AT+CNMI=2,1,0,2,0\r", "OK\r\n"}},
               Submit("+15550199", u"hello", true),
               {{"", "\r\n+CDSI: \"SR\",1\r\n"},
                {"AT+CPMS=\"SR\"\r", "+CPMS: 1,30,0,30,0,30\r\n\r\nOK\r\n"},
                {"AT+CMGR=1\r", "\r\n+CMGR: 0,,23\r\n"},
                {"AT+CMGD=1\r", "\r\nOK\r\n"},
                {"AT+CMGR=1\r", "\r\n+CMS ERROR: 321\r\n"}}})},
        {"ReportStoredInSm",
         {"echo=off", "report=cdsi-sm", "report-delay=100"},
         Join({{{"AT+CNMI=2,1,0,2,0\r", "OK\r\n"}},
               Submit("+15550199", u"hello", true),
               {{"", "\r\n+CDSI: \"SM\",1\r\n"}, {"AT+CMGL=4\r", "\r\n+CMGL: 1,0,,23\r\n"}}})},
        {"ReportKeptWhileModeZero",
         {"echo=off", "report-delay=50"},
         Join({{{"AT+CNMI=0,0,0,1,0\r", "OK\r\n"}},
               Submit("+15550199", u"hi", true),
               {{"", "OK\r\n", false, "+CDS", 300ms}, {"AT+CNMI=2,0,0,1,0\r", "\r\nOK\r\n\r\n+CDS: "}}})},
        {"OwnNumberComesBackAsCmt",
         {"echo=off", "report-delay=100"},
         Join({{{"AT+CNMI=2,2,0,1,0\r", "OK\r\n"}},
               Submit("+15550100", u"hello", true),
               {{"", "\r\n+CMT: ,"}, {"", "\r\n+CDS: "}}})},
        {"OwnNumberStoredWithMt1",
         {"echo=off", "report-delay=100"},
         Join({{{"AT+CNMI=2,1,0,0,0\r", "OK\r\n"}},
               Submit("15550100", u"hello", false),
               {{"", "\r\n+CMTI: \"SM\",1\r\n"}}})},
        {"OwnNumberShown",
         {"echo=off"},
         {{"AT+CNUM\r", "\r\n+CNUM: \"\",\"+15550100\",145\r\n\r\nOK\r\n", true},
          {"AT+CPBS=\"ON\"\r", "\r\nOK\r\n", true},
          {"AT+CPBR=1\r", "\r\n+CPBR: 1,\"+15550100\",145,\"Own number\"\r\n\r\nOK\r\n", true}}},
        {"NoOwnNumber",
         {"echo=off", "own-number="},
         {{"AT+CNUM\r", "\r\nOK\r\n", true},
          {"AT+CPBS=\"ON\"\r", "\r\nOK\r\n", true},
          {"AT+CPBR=1\r", "\r\nOK\r\n", true}}},
        {"ServiceCentreSetAndShown",
         {"echo=off", "smsc=+4917"},
         {{"AT+CSCA?\r", "+CSCA: \"+4917\",145\r\n"},
          {"AT+CSCA=\"0711\",129\r", "\r\nOK\r\n"},
          {"AT+CSCA?\r", "+CSCA: \"0711\",129\r\n"},
          {"AT+CSCA=\"12;AT\"\r", "\r\n+CMS ERROR: 303\r\n"}}},
        {"NoServiceCentreRefusesDefault",
         {"echo=off", "smsc="},
         Submit("+15550199", u"x", true, "\r\n+CMS ERROR: 330\r\n")},
        {"EmptyDestinationRefused", {"echo=off"}, Submit("", u"x", true, "\r\n+CMS ERROR: 1\r\n")},
        {"NetworkClock",
         {"echo=off", "network-time=2008-01-03T09:05:07Z"},
         {{"AT+CCLK?\r", "+CCLK: \"08/01/03,10:05:0"}}},
        {"NetworkClockInWesternZone",
         {"echo=off", "network-time=2008-01-03T01:05:07Z", "tz=-12"},
         {{"AT+CCLK?\r", "+CCLK: \"08/01/02,22:05:0"}}},
        {"FactoryClock",
         {"echo=off", "cclk=factory", "network-time=2008-01-03T09:05:07Z"},
         {{"AT+CCLK?\r", "+CCLK: \"80/01/01,00:00:0"}}},
        {"NitzExtended",
         {"echo=off", "network-time=2008-01-03T09:05:07Z"},
         {{"AT+CTZR=?\r", "+CTZR: (0-2)\r\n"},
          {"AT+CTZU=1\r", "\r\nOK\r\n"},
          {"AT+CTZR=2\r", "\r\nOK\r\n\r\n+CTZE: \"+04\",0,\"2008/01/03,10:05:0"}}},
        {"NitzZoneOnly", {"echo=off", "tz=22"}, {{"AT+CTZR=1\r", "\r\nOK\r\n\r\n+CTZV: +22\r\n\r\n+CTZDST: 0\r\n"}}},
        {"NitzDaylightSaving",
         {"echo=off", "tz=-16", "dst=1", kalvora::test::NetworkTimeSetting()},
         // The local time without its last digit: the seconds run on while the test talks.
         {{"AT+CTZR=2\r", "\r\nOK\r\n\r\n+CTZE: \"-16\",1,\"" +
                              kalvora::test::ModemTime(kalvora::test::PlausibleTime(), -16).substr(0, 18)},
          {"AT+CTZR=1\r", "\r\nOK\r\n\r\n+CTZV: -16\r\n\r\n+CTZDST: 1\r\n"}}},
        // 27.007 7.3: AT+COPS=3,<format> chooses how +COPS? names the operator.
        {"OperatorInEachFormat",
         {"echo=off", "operator=310410"},
         {{"AT+COPS?\r", "\r\n+COPS: 0,0,\"Kalvora Net\",0\r\n\r\nOK\r\n", true},
          {"AT+COPS=3,2\r", "\r\nOK\r\n", true},
          {"AT+COPS?\r", "\r\n+COPS: 0,2,\"310410\",0\r\n\r\nOK\r\n", true},
          {"AT+COPS=3,1\r", "\r\nOK\r\n", true},
          {"AT+COPS?\r", "\r\n+COPS: 0,1,\"Kalvora\",0\r\n\r\nOK\r\n", true},
          {"AT+COPS=3,7\r", "\r\nERROR\r\n", true},  // +CME codes need AT+CMEE=1
          {"AT+COPS=1,2,\"26201\"\r", "\r\nERROR\r\n", true},
          {"ATZ\r", "\r\nOK\r\n", true},
          {"AT+COPS?\r", "\r\n+COPS: 0,0,\"Kalvora Net\",0\r\n\r\nOK\r\n", true}}},
        {"NitzOff", {"echo=off", "nitz=off"}, {{"AT+CTZR=2\r", "\r\nOK\r\n", false, "+CTZ", 300ms}}},
        {"ServiceOneAcknowledgements",
         {"echo=off", "report-delay=50"},
         Join({{{"AT+CSMS=1\r", "+CSMS: 1,1,1\r\n\r\nOK\r\n"},
                {"AT+CNMA\r", "\r\n+CMS ERROR: 340\r\n"},
                {"AT+CNMI=2,1,0,1,0\r", "OK\r\n"}},
               Submit("+15550199", u"x", true),
               {{"", "+CDS: "}, {"AT+CNMA\r", "\r\nOK\r\n"}}})},
        {"EscCancelsThePdu",
         {"echo=off"},
         {{"AT+CMGS=20\r", "\r\n> "}, {"0011\x1b", "\r\nOK\r\n", true}, {"AT\r", "\r\nOK\r\n", true}}},
        {"BadPduRefused", {"echo=off"}, {{"AT+CMGS=3\r", "\r\n> "}, {"zz11\x1a", "\r\n+CMS ERROR: 304\r\n", true}}},
        {"WrongLengthRefused",
         {"echo=off"},
         Join(
             {{{"AT+CMGS=9\r", "\r\n> "}}, {{"0001000B915155100010F0000001C1\x1a", "\r\n+CMS ERROR: 304\r\n", true}}})},
        {"Garbage",
         {"echo=off"},
         {{"hello\r", "\r\nERROR\r\n", true},
          {"AT+FOO\r", "\r\nERROR\r\n", true},
          {"AT+CSCA=\"open\r", "\r\nERROR\r\n", true},
          {"AT\xff\xfe\r", "\r\nERROR\r\n", true},
          {"AT" + std::string(5000, 'A') + "\r", "\r\nERROR\r\n", true},
          {std::string("\x00\x01\x1a\x1b\n\n", 6), "", false, "OK", 100ms},
          {"AT\r", "\r\nOK\r\n", true}}},
        {"RandomBytesThenAt",
         {"echo=off"},
         {{[] {
               // Built in place by a lambda called at once. The step has an empty expect, so the
               // noise is sent without waiting for an answer; the next step's ESC and \r then end
               // a PDU prompt or half-typed line it may have left open, and only the last AT has
               // to be answered.
               std::string noise;
               // A fixed seed gives the same 20000 bytes on each run, so a failure can be
               // repeated.
               unsigned x = 12345;
               for (int i = 0; i < 20000; ++i) {
                   // Unsigned arithmetic wraps modulo 2^32 by definition, which this generator
                   // relies on; with a signed type the overflow would be undefined.
                   x = x * 1103515245u + 12345u;
                   // The low bits of such a generator repeat after very few steps, so the byte is
                   // taken from bits 16 to 23. The first step turns 12345 into 3554416254, shifted
                   // 54236, which gives the byte 0xDC.
                   noise.push_back(static_cast<char>(x >> 16));
               }
               return noise;
           }(),
           ""},
          {"\x1b\r", ""},
          {"AT\r", "\r\nOK\r\n"}}},
        {"ReportPduSentExactly",
         {"echo=off", "report-delay=50",
          "report-pdu=0791515500000000060C0B915155100091F0802130415000408021304150004000"},
         Join({{{"AT+CNMI=2,1,0,1,0\r", "OK\r\n"}},
               Submit("+15550199", u"x", true, "\r\n+CMGS: 12\r\n"),
               {{"", "\r\n+CDS: 25\r\n0791515500000000060C0B915155100091F0802130415000408021304150004000\r\n"}}})},
    };
    return table;
}

// Holds no state of its own: the emulator and the terminal are made in the test body, so echo,
// CNMI modes and stored messages cannot leak from one row into the next.
class ExchangeTest : public ::testing::TestWithParam<Exchange> {};

// Plays one row from start to end against an emulator running in real time. The steps share one
// connection and one modem, so each starts from the state that the earlier ones left, and the text
// a step does not consume stays for the next.
TEST_P(ExchangeTest, Runs) {
    const Exchange& exchange = GetParam();
    auto settings = ParseSettings(exchange.settings);
    // Stops here on a bad setting, because the next line dereferences the result.
    ASSERT_TRUE(settings) << settings.error();
    auto emulator = Emulator::Start(*settings);
    ASSERT_TRUE(emulator) << emulator.error();
    // Declared after the emulator and therefore destroyed before it: the terminal is closed while
    // the emulator still exists.
    PtyPeer peer((*emulator)->DevicePath());
    ASSERT_TRUE(peer.IsOpen());
    int index = 0;
    for (const Step& step : exchange.steps) {
        // Names the step in failure messages, counted from 0: "step 2" is the third entry of the
        // row.
        SCOPED_TRACE("step " + std::to_string(index++));
        if (!step.send.empty()) peer.Send(step.send);
        if (!step.expect.empty()) {
            bool arrived = peer.Expect(step.expect);
            // Ends the row at once, since later steps build on this one. PrintToString shows
            // control characters as escapes, so a missing \r or a stray byte can be seen in the
            // message.
            ASSERT_TRUE(arrived) << "waited for: " << ::testing::PrintToString(step.expect)
                                 << "\ngot: " << ::testing::PrintToString(peer.Seen());
            // Rests on Seen() ending where the match ended, so text that arrives after the match
            // does not disturb the comparison.
            if (step.exact) {
                EXPECT_EQ(peer.Seen(), step.expect);
            }
        }
        // Looks only at what comes after the match above, or after the send if there was nothing
        // to expect. A short pattern covers more: "+CD" rules out both +CDS and +CDSI, and "+CTZ"
        // each kind of time report.
        if (!step.absent.empty()) {
            std::string late = peer.Drain(step.quiet);
            EXPECT_EQ(late.find(step.absent), std::string::npos) << ::testing::PrintToString(late);
        }
    }
}

// The lambda replaces gtest's running index with the row's name, so that a single row can be
// picked, as in Emulator/ExchangeTest.Runs/EchoOnAtStart.
INSTANTIATE_TEST_SUITE_P(Emulator, ExchangeTest, ::testing::ValuesIn(Exchanges()),
                         [](const auto& info) { return std::string(info.param.name); });

// The status report's fields, as a driver decodes them.
TEST(EmulatorReport, CarriesReferenceRecipientTimesAndStatus) {
    // Values that differ from the defaults, so that a field left unset would show: 22 quarters of
    // an hour is +05:30, and 0x41 is a status other than zero.
    auto settings = ParseSettings(
        {"echo=off", "report-delay=200", "tz=22", "report-status=0x41", "network-time=2008-01-03T09:05:07Z"});
    ASSERT_TRUE(settings);
    auto emulator = Emulator::Start(*settings);
    ASSERT_TRUE(emulator);
    PtyPeer peer((*emulator)->DevicePath());
    // The fourth value, 1, routes status reports straight to the terminal as +CDS; with 0 there
    // the decoding below would have nothing to read.
    peer.Send("AT+CNMI=2,1,0,1,0\r");
    ASSERT_TRUE(peer.Expect("OK\r\n"));
    // The last expect is "+CMGS: ", so reading stops just before the reference number, which is
    // picked up below.
    for (const Step& step : Submit("0301234", u"x", true)) {
        peer.Send(step.send);
        ASSERT_TRUE(peer.Expect(step.expect));
    }
    ASSERT_TRUE(peer.Expect("\r\nOK\r\n"));
    // Seen() now begins with the reference, for example "1\r\n\r\nOK\r\n", and the part before the
    // first \r is the number alone.
    std::string reference = peer.Seen().substr(0, peer.Seen().find('\r'));
    // The report comes as "+CDS: <length>\r\n<hex>\r\n". Matching the prefix first and then each
    // line end leaves exactly one value in Seen() each time, with two characters of line end to
    // cut off.
    ASSERT_TRUE(peer.Expect("+CDS: "));
    ASSERT_TRUE(peer.Expect("\r\n"));
    std::string length = peer.Seen().substr(0, peer.Seen().size() - 2);
    ASSERT_TRUE(peer.Expect("\r\n"));
    std::string hex = peer.Seen().substr(0, peer.Seen().size() - 2);

    // The length announced in the header goes in along with the hex, so the header is tested too
    // and not just the PDU.
    auto report = pdu::DecodeStatusReport(hex, std::stoul(length));
    ASSERT_TRUE(report) << report.error() << " in " << hex;
    // The reference is what ties a report to its message: the number given in the answer to
    // AT+CMGS has to come back here.
    EXPECT_EQ(std::to_string(report->reference), reference);
    EXPECT_EQ(report->recipient.text, "0301234");
    // The number was given without a plus sign, so it has to come back as a number of unknown type
    // with its leading zero kept.
    EXPECT_EQ(report->recipient.type, pdu::kToaUnknown);
    EXPECT_EQ(report->smsc.text, "+15550000");
    EXPECT_EQ(report->status, 0x41);
    EXPECT_EQ(report->serviceCentreTime.zoneQuarters, 22);
    EXPECT_EQ(report->dischargeTime.zoneQuarters, 22);
    // Taken at +05:30 a moment after the network's start, delivered report-delay later.
    auto received = pdu::ToUtc(report->serviceCentreTime);
    // Both stamps carry local time with a zone; turned into UTC they can be compared with the
    // start, which is given in UTC.
    auto discharged = pdu::ToUtc(report->dischargeTime);
    // The same moment as the network-time setting above; the two have to be changed together.
    auto start = std::chrono::sys_days(std::chrono::year(2008) / 1 / 3) + 9h + 5min + 7s;
    // The emulator runs on real time here, so the stamps are checked against ranges: not before
    // the network's start, and no more than 5 s after it. The exact times are checked in
    // modem_test.cpp, where the test supplies the time.
    EXPECT_GE(received, start);
    EXPECT_LE(received, start + 5s);
    EXPECT_GE(discharged, received);
    // The delay is 200 ms but the stamps hold whole seconds, so they differ by 0 or by 1: taken at
    // 7.9 s and delivered at 8.1 s, they read 7 and 8.
    EXPECT_LE(discharged, received + 1s);
    // 09:05 UTC plus 5:30 is 14:35 local time, which shows that the stamp itself is local and not
    // merely labelled with the zone.
    EXPECT_EQ(report->serviceCentreTime.hour, 14);
}

// Different paths alone would not show that both work, so the second terminal is also spoken to
// while the first emulator is running.
TEST(EmulatorStart, TwoEmulatorsHaveTheirOwnTerminals) {
    auto a = Emulator::Start({});
    auto b = Emulator::Start({});
    ASSERT_TRUE(a && b);
    EXPECT_NE((*a)->DevicePath(), (*b)->DevicePath());
    PtyPeer peer((*b)->DevicePath());
    peer.Send("AT\r");
    EXPECT_TRUE(peer.Expect("OK\r\n"));
}

// With socket=PATH the modem is also served on a Unix stream socket; the answers go to the link
// that spoke last, and a new connection replaces the one before it.
TEST(EmulatorStart, ServesAUnixSocketBesideThePty) {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the XXXXXX in
    // place.
    char dir[] = "/tmp/kalvora-emulator-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    Settings settings;
    settings.socketPath = std::string(dir) + "/modem.sock";
    auto emulator = Emulator::Start(settings);
    ASSERT_TRUE(emulator) << emulator.error();
    // Opens one more client connection per call. It uses EXPECT because gtest's ASSERT macros
    // return without a value, which a lambda returning the descriptor cannot do.
    auto connect = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Cuts a path too long for sun_path instead of writing past it, and ends it with a null;
        // the short path under /tmp fits.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", settings.socketPath.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Bounds each recv to 3 s, so that a modem that stays silent makes the test fail and not
        // hang.
        timeval limit{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    };
    // Sends a command and collects the answer until the expected text is in it. A stream socket
    // keeps no message borders, so one answer may come in several pieces. On a timeout or a closed
    // link it returns what it has, and the caller's search then fails.
    auto exchange = [](int fd, const std::string& command, const std::string& expect) {
        // MSG_NOSIGNAL makes writing to a closed link an error return; otherwise SIGPIPE would end
        // the whole test program.
        EXPECT_EQ(::send(fd, command.data(), command.size(), MSG_NOSIGNAL), static_cast<ssize_t>(command.size()));
        std::string got;
        char buffer[256];
        while (got.find(expect) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // 0 means that the other side closed the link, -1 a timeout or an error.
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    };
    const int first = connect();
    // The echo is still on for this command and may stand before the OK, hence a search and not a
    // comparison. Its effect is checked below through the pty.
    EXPECT_NE(exchange(first, "ATE0\r", "OK\r\n").find("OK\r\n"), std::string::npos);
    EXPECT_NE(exchange(first, "AT+CGSN\r", "OK\r\n").find("490154203237518"), std::string::npos);
    {
        PtyPeer peer((*emulator)->DevicePath());  // the pty still answers, with the same modem state
        peer.Send("AT\r");
        EXPECT_TRUE(peer.Expect("\r\nOK\r\n"));
        EXPECT_EQ(peer.Seen(), "\r\nOK\r\n");  // no echo: ATE0 came over the socket
    }
    // The answer on this link shows that the second connection is being served before the first is
    // checked for its end.
    const int second = connect();
    EXPECT_NE(exchange(second, "AT+CSCA?\r", "OK\r\n").find("+CSCA: \"+15550000\",145"), std::string::npos);
    char byte;
    // Only a closed link with nothing left to read gives 0. A timeout would give -1, and a stray
    // answer meant for the pty or the second link would give 1.
    EXPECT_EQ(::recv(first, &byte, 1, 0), 0);  // the first connection was closed for the second
    ::close(first);
    ::close(second);
    // Destroys the emulator while the variable that held it lives on, so that its clean-up can be
    // checked inside the test.
    emulator->reset();
    EXPECT_NE(::access(settings.socketPath.c_str(), F_OK), 0);  // the socket goes with the emulator
    ::rmdir(dir);
}

// An ordinary file stands where the socket should go. Start has to fail and leave the file there,
// so a mistyped path does not cost the user a file.
TEST(EmulatorStart, LeavesAnythingButASocketAtItsPath) {
    char dir[] = "/tmp/kalvora-emulator-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/file";
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    Settings settings;
    settings.socketPath = path;
    auto emulator = Emulator::Start(settings);
    EXPECT_FALSE(emulator);
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
    ::unlink(path.c_str());
    ::rmdir(dir);
}

TEST(EmulatorStart, ServesAgainAfterAClientCloses) {
    auto emulator = Emulator::Start({});
    ASSERT_TRUE(emulator);
    // The peer is destroyed at the end of each round, which closes the terminal. On Linux the
    // master side of a pty then reports an error on reading until someone opens the terminal
    // again, and the emulator has to outlast that. The match is on OK alone, so it holds with or
    // without an echo.
    for (int round = 0; round < 3; ++round) {
        PtyPeer peer((*emulator)->DevicePath());
        peer.Send("ATE0\r");
        EXPECT_TRUE(peer.Expect("OK\r\n")) << round;
    }
}

}  // namespace
}  // namespace kalvora::modem

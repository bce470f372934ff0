/*
 * Pins down how the emulator's key=value settings are parsed: the defaults, each accepted form,
 * the exact text of each refusal, and the splitting of a comma-separated list into items.
 * ParseSettings takes a list of items and gives either a settings object or an error string, so
 * the tests check which of the two came back before reading it. The refusals run as one
 * parameterised test over a table, where a new case is just a new row. The tests share no state
 * and can run in any order.
 */
#include "tools/modem-emulator/settings.h"

#include <gtest/gtest.h>

namespace kalvora::modem {
namespace {

using namespace std::chrono_literals;

TEST(ModemSettings, Defaults) {
    auto s = ParseSettings({});
    // ASSERT rather than EXPECT: the lines below dereference the result, which is valid only when
    // parsing succeeded.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->smsc, "+15550000");
    EXPECT_EQ(s->ownNumber, "+15550100");
    EXPECT_FALSE(s->networkTime);
    // Counted in quarter hours, so 4 is one hour ahead of UTC.
    EXPECT_EQ(s->zoneQuarters, 4);
    EXPECT_EQ(s->report, ReportRoute::Cds);
    EXPECT_EQ(s->reportDelay, 2000ms);
    EXPECT_EQ(s->reportStatus, 0);
    EXPECT_TRUE(s->reportPdu.empty());
    EXPECT_TRUE(s->nitz);
    EXPECT_EQ(s->cclk, ClockSource::Network);
    EXPECT_TRUE(s->fail.empty());
    EXPECT_TRUE(s->echo);
    EXPECT_TRUE(s->hangupAfter.empty());
    EXPECT_EQ(s->iccid, "8901410321111851072");
    EXPECT_TRUE(s->socketPath.empty());  // the pty only
    EXPECT_EQ(s->gnss, GnssState::Off);
    EXPECT_EQ(s->gnssOffset, 0ms);
}

// One list carries many keys, which also shows that they do not disturb each other. Most values
// differ from the defaults, so a key that was ignored would fail its check.
TEST(ModemSettings, EachKeyTakesItsValue) {
    auto s = ParseSettings({"smsc=0711",
                            "own-number=",
                            "network-time=2008-01-03T09:05:07Z",
                            "tz=-12",
                            "dst=2",
                            "operator=310410",
                            "report=cdsi-sr",
                            "report-delay=0",
                            "report-status=0x41",
                            "nitz=off",
                            "cclk=factory",
                            "fail=cmgs:500+CSCA:ERROR",
                            "fail=E:4",
                            "echo=off",
                            "hangup-after=AT+CMGS",
                            "iccid=894410003001234567",
                            "socket=/run/m.sock",
                            "report-pdu=00060C0B915155100091F0802130415000408021304150004000",
                            "gnss=fix-after:30",
                            "gnss-offset=-250"});
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->smsc, "0711");
    // An empty value is accepted here and replaces the default number instead of leaving it in
    // place.
    EXPECT_EQ(s->ownNumber, "");
    ASSERT_TRUE(s->networkTime);
    EXPECT_EQ(*s->networkTime, std::chrono::sys_days(std::chrono::year(2008) / 1 / 3) + 9h + 5min + 7s);
    // Negative zones lie west of UTC: -12 quarters is three hours behind.
    EXPECT_EQ(s->zoneQuarters, -12);
    EXPECT_EQ(s->dstHours, 2);
    EXPECT_EQ(s->operatorCode, "310410");
    EXPECT_EQ(s->report, ReportRoute::CdsiSr);
    EXPECT_EQ(s->reportDelay, 0ms);
    // The 0x prefix is honoured, so this is 65 in decimal.
    EXPECT_EQ(s->reportStatus, 0x41);
    EXPECT_FALSE(s->nitz);
    EXPECT_EQ(s->cclk, ClockSource::Factory);
    // Repeated fail items add up: two come from the first item, joined by '+', and one from the
    // second.
    ASSERT_EQ(s->fail.size(), 3u);
    EXPECT_EQ(s->fail.at("CMGS").code, 500);
    // The word ERROR in place of a number leaves the code unset.
    EXPECT_FALSE(s->fail.at("CSCA").code);
    EXPECT_EQ(s->fail.at("E").code, 4);
    EXPECT_FALSE(s->echo);
    // The leading "AT+" is dropped here, whereas fail refuses a name written that way (see
    // FailPlusName).
    EXPECT_EQ(s->hangupAfter, "CMGS");
    EXPECT_EQ(s->iccid, "894410003001234567");
    EXPECT_EQ(s->socketPath, "/run/m.sock");
    // The text is 26 octets. The first, 00, announces an empty service centre address, which
    // leaves 25 for the TPDU; its second octet, 0C, is the reference 12.
    EXPECT_EQ(s->reportPduTpduLength, 25u);
    EXPECT_EQ(s->reportPduReference, 12);
    EXPECT_EQ(s->gnss, GnssState::FixAfter);
    EXPECT_EQ(s->gnssFixAfter, 30s);
    EXPECT_EQ(s->gnssOffset, -250ms);
    EXPECT_EQ(ParseSettings({"gnss=nofix"})->gnss, GnssState::NoFix);
    // For gnss the later item wins, unlike fail, whose items accumulate.
    EXPECT_EQ(ParseSettings({"gnss=fix-after:30", "gnss=off"})->gnss, GnssState::Off);
}

// One refused item: name becomes the test's suffix, so it must be unique and alphanumeric; error
// is the whole expected message.
struct BadCase {
    const char* name;
    const char* item;
    const char* error;
};

class ModemSettingsBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(ModemSettingsBad, IsRefusedNamingTheKey) {
    auto s = ParseSettings({GetParam().item});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), GetParam().error);
}

// Several rows are well formed but impossible: 30 February, or status 256, one more than an octet
// holds. In PduShort the leading 07 claims the seven octets that follow as the address, so nothing
// is left for a TPDU.
INSTANTIATE_TEST_SUITE_P(
    Table, ModemSettingsBad,
    ::testing::Values(
        BadCase{"Unknown", "colour=red", "unknown setting: colour"},
        BadCase{"NoEquals", "echo", "setting without '=': echo"},
        BadCase{"Smsc", "smsc=+1-555", "bad value for smsc: +1-555"},
        BadCase{"OwnTooLong", "own-number=+123456789012345678901", "bad value for own-number: +123456789012345678901"},
        BadCase{"TimeFormat", "network-time=2008-01-03 09:05:07", "bad value for network-time: 2008-01-03 09:05:07"},
        BadCase{"TimeDate", "network-time=2008-02-30T09:05:07Z", "bad value for network-time: 2008-02-30T09:05:07Z"},
        BadCase{"TimeYear", "network-time=1999-12-31T23:59:59Z", "bad value for network-time: 1999-12-31T23:59:59Z"},
        BadCase{"Tz", "tz=80", "bad value for tz: 80"}, BadCase{"Dst", "dst=3", "bad value for dst: 3"},
        BadCase{"OperatorShort", "operator=2620", "bad value for operator: 2620"},
        BadCase{"OperatorLetters", "operator=2620a", "bad value for operator: 2620a"},
        BadCase{"Report", "report=cdsi", "bad value for report: cdsi"},
        BadCase{"Delay", "report-delay=-1", "bad value for report-delay: -1"},
        BadCase{"Gnss", "gnss=on", "bad value for gnss: on"},
        BadCase{"GnssFixAfter", "gnss=fix-after:-1", "bad value for gnss: fix-after:-1"},
        BadCase{"GnssFixAfterEmpty", "gnss=fix-after:", "bad value for gnss: fix-after:"},
        BadCase{"GnssOffset", "gnss-offset=1.5", "bad value for gnss-offset: 1.5"},
        BadCase{"SubmitDelay", "submit-delay=3600001", "bad value for submit-delay: 3600001"},
        BadCase{"Status", "report-status=256", "bad value for report-status: 256"},
        BadCase{"PduOdd", "report-pdu=123", "bad value for report-pdu: 123"},
        BadCase{"PduShort", "report-pdu=0791515500000000", "bad value for report-pdu: 0791515500000000"},
        BadCase{"Nitz", "nitz=yes", "bad value for nitz: yes"}, BadCase{"Cclk", "cclk=rtc", "bad value for cclk: rtc"},
        BadCase{"FailCode", "fail=CMGS:x", "bad value for fail: CMGS:x"},
        BadCase{"FailColon", "fail=CMGS", "bad value for fail: CMGS"},
        BadCase{"FailPlusName", "fail=AT+CMGS:500", "bad value for fail: AT+CMGS:500"},
        BadCase{"Echo", "echo=1", "bad value for echo: 1"},
        BadCase{"IccidShort", "iccid=89441000", "bad value for iccid: 89441000"},
        BadCase{"IccidLetters", "iccid=8944100030012345678F", "bad value for iccid: 8944100030012345678F"},
        BadCase{"SocketTooLong",
                "socket=/"
                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                "xxxxxxxx",
                "bad value for socket: "
                "/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                "xxxxxxxxx"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModemSettings, ListSplitsAtCommas) {
    // Empty pieces, both between two commas and after the last one, are dropped rather than passed
    // on as items without '='.
    EXPECT_EQ(SplitSettingsList("a=1,,b=2,"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_TRUE(SplitSettingsList("").empty());
}

}  // namespace
}  // namespace kalvora::modem

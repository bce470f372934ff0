// The clock commands against a scripted SMS service, the real virtual device clock and (for the
// time update command) the real registry file and settings dialog: the log texts exactly, and
// every failure row.
#include "host/kernel/clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "host/api/kernel.h"
#include "host/registry/registry.h"
#include "host/ui/ui.h"
#include "src/clock/clock.h"
#include "src/settings/dest_number.h"
#include "src/shell/commands.h"
#include "tests/host/registry/reg_test_support.h"
#include "tests/src/clock/fake_sms.h"
#include "tests/support/program.h"

namespace kalvora::testing {
namespace {

using namespace std::chrono;
using screen::Key;

// The log opening shared by the exchange tests that send to +15550100 and get past the send. The
// number is part of the text, so a test using another one has to spell these lines out itself.
const char kSent[] = "Message to +15550100 sent\r\nWaiting for delivery report...\r\n";
// Logged times have no zero padding and put the day before the month: 3/1/2008 is 3 January, the
// same instant as k0905. The delivery report in these tests is stamped 10:5:7, an hour later, so a
// clock set from the report instead of the service's time would be noticed.
const char kSet[] = "SMSC's time: 9:5:7 3/1/2008\r\nYour time has been updated\r\n";
const sys_seconds k0905 = sys_days{2008y / January / 3} + 9h + 5min + 7s;

struct ClockFixture : ::testing::Test {
    // The virtual clock has to be in place before the baseline is read, otherwise ClockUntouched
    // would compare readings of two different clocks.
    void SetUp() override {
        kernel::UseVirtualClock(state.path());
        before = kernel::DeviceNow();
    }
    // The device clock stands at the time set (give or take the test's own run time).
    bool ClockSetTo(sys_seconds t) const {
        // The clock keeps running once set, so equality would be unreliable. For k0905, readings
        // from 09:05:07 up to but not including 09:05:12 pass.
        const auto now = kernel::DeviceNow();
        return now >= t && now < t + 5s;
    }
    // An untouched clock still advances, so up to a minute of running time is allowed. A change
    // that landed inside that same minute would go unnoticed.
    bool ClockUntouched() const {
        const auto now = kernel::DeviceNow();
        return now >= before && now < before + 60s;
    }
    std::string Log() { return log.Utf8(); }

    // Declared first, and therefore destroyed after the log, the fake service and the baseline.
    TempDir state;
    ProgramLog log;
    ClockSms sms;
    system_clock::time_point before;
};

// ---- the exchange --------------------------------------------------------------------------------

TEST_F(ClockFixture, ExchangeLogsTheReportAndSetsTheClock) {
    SyncTimeViaSms(u"+15550100", TIME_UPDATE_TEXT);
    EXPECT_EQ(Log(), std::string(kSent) +
                         "Msg delivered to +15550100\r\nSMSC: +15550000 TS: 10:5:7 3/1/2008\r\n"
                         "MSG_STATUS_0_RECEIVEDBYSME\r\n" +
                         kSet);
    EXPECT_TRUE(ClockSetTo(k0905));
    EXPECT_EQ(g_lastStatus, S_OK);

    // What the service was asked.
    EXPECT_EQ(sms.protocol, u"Microsoft Text SMS Protocol");
    EXPECT_EQ(sms.modes, 2u);
    EXPECT_FALSE(sms.eventGiven);
    EXPECT_FALSE(sms.smscGiven);
    EXPECT_FALSE(sms.validityGiven);
    EXPECT_EQ(sms.destination.smsatAddressType, static_cast<DWORD>(SMSAT_INTERNATIONAL));
    EXPECT_EQ(std::u16string(sms.destination.ptsAddress), u"+15550100");
    EXPECT_EQ(sms.body, u"Message from Kalvora. Time updated.");
    // 35 UTF-16 characters at two bytes each make 70, so the size is in bytes and leaves out the
    // terminator.
    EXPECT_EQ(sms.bodyBytes, 70u);
    // Twelve bytes is the size of three four-byte values, as many as the provider fields checked
    // next.
    EXPECT_EQ(sms.providerBytes, 12u);
    EXPECT_EQ(sms.provider.dwMessageOptions, 2u);
    EXPECT_EQ(sms.provider.psMessageClass, 1u);
    EXPECT_EQ(sms.provider.psReplaceOption, 0u);
    EXPECT_EQ(sms.encoding, 0u);
    EXPECT_EQ(sms.options, 0u);
    EXPECT_EQ(sms.askedFor, 7u);
    EXPECT_EQ(sms.timeout, 25000u);
    // The record must be cleared before the report is asked for, because it is logged even when no
    // report arrives. The NoReport row below depends on those zeros.
    EXPECT_TRUE(sms.statusRecordZeroed);
}

// A destination number and the address type expected for it.
struct NumberCase {
    const char* name;
    std::u16string number;
    DWORD type;
};

class AddressTypeTest : public ClockFixture, public ::testing::WithParamInterface<NumberCase> {};

// The number must reach the service unchanged, plus sign included; only the address type depends
// on the first character.
TEST_P(AddressTypeTest, InternationalOnlyWithALeadingPlus) {
    SyncTimeViaSms(GetParam().number.c_str(), TIME_UPDATE_TEXT);
    EXPECT_EQ(sms.destination.smsatAddressType, GetParam().type);
    EXPECT_EQ(std::u16string(sms.destination.ptsAddress), GetParam().number);
}

// "1+5" has its plus at the second position and so stays unknown, and an empty number has no first
// character to match. The 254 digits must arrive without being cut.
INSTANTIATE_TEST_SUITE_P(Numbers, AddressTypeTest,
                         ::testing::Values(NumberCase{"Plus", u"+15550100", SMSAT_INTERNATIONAL},
                                           NumberCase{"Digits", u"15550100", SMSAT_UNKNOWN},
                                           NumberCase{"PlusLater", u"1+5", SMSAT_UNKNOWN},
                                           NumberCase{"Empty", u"", SMSAT_UNKNOWN},
                                           NumberCase{"Longest", std::u16string(254, u'7'), SMSAT_UNKNOWN}),
                         [](const auto& info) { return std::string(info.param.name); });

// One way for the service to fail. The log is compared whole, so it also shows which steps still
// ran after the failure, and clockSet tells whether the clock ends at k0905 or is left alone.
struct FailureCase {
    const char* name;
    std::function<void(ClockSms&)> arrange;
    std::string log;
    bool clockSet;
};

class ExchangeFailureTest : public ClockFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExchangeFailureTest, StatusLineThenWhatTheRowSays) {
    GetParam().arrange(sms);
    SyncTimeViaSms(u"+15550100", TIME_UPDATE_TEXT);
    EXPECT_EQ(Log(), GetParam().log);
    if (GetParam().clockSet) {
        EXPECT_TRUE(ClockSetTo(k0905));
    } else {
        EXPECT_TRUE(ClockUntouched());
    }
    // When opening or sending fails, no report is requested and there is no record to clear. Once
    // one has been requested, the record must have been zeroed.
    EXPECT_TRUE(sms.statusRecordZeroed || sms.reports == 0);
}

// The code logged after "C:" is the low 16 bits of the HRESULT in hex: E_FAIL, 0x80004005, gives
// 0x4005, and 500 gives 0x1f4. Open and send failures end the exchange at once. A missing report
// or SMSC address is logged and the exchange goes on to set the clock; without the address, the
// line starts at "TS:". Failing to read the time, or a month of 13 refused by SetSystemTime,
// leaves the clock as it was.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExchangeFailureTest,
    ::testing::Values(
        FailureCase{"Open", [](ClockSms& s) { s.openStatus = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED); },
                    "C: 0x48f F: SmsOpen\r\n", false},
        FailureCase{"Send", [](ClockSms& s) { s.sendStatus = MAKE_HRESULT(1, 0x200, 500); },
                    "C: 0x1f4 F: SmsSendMessage\r\n", false},
        FailureCase{"SendBareError", [](ClockSms& s) { s.sendStatus = E_FAIL; }, "C: 0x4005 F: SmsSendMessage\r\n",
                    false},
        FailureCase{"InvalidNumber", [](ClockSms& s) { s.sendStatus = E_INVALIDARG; }, "C: 0x57 F: SmsSendMessage\r\n",
                    false},
        // No report: the zero-filled record gives a zero time stamp and no flag line.
        FailureCase{
            "NoReport", [](ClockSms& s) { s.reportStatus = HRESULT_FROM_WIN32(ERROR_TIMEOUT); },
            std::string(kSent) + "C: 0x5b4 F: SmsGetMessageStatus\r\nSMSC: +15550000 TS: 0:0:0 0/0/0\r\n" + kSet, true},
        FailureCase{"Smsc", [](ClockSms& s) { s.smscStatus = MAKE_HRESULT(1, 0x200, 330); },
                    std::string(kSent) +
                        "Msg delivered to +15550100\r\nC: 0x14a F: SmsGetSMSC\r\n"
                        "TS: 10:5:7 3/1/2008\r\nMSG_STATUS_0_RECEIVEDBYSME\r\n" +
                        kSet,
                    true},
        FailureCase{"Time", [](ClockSms& s) { s.timeStatus = HRESULT_FROM_WIN32(ERROR_NOT_READY); },
                    std::string(kSent) + "Msg delivered to +15550100\r\nSMSC: +15550000 TS: 10:5:7 3/1/2008\r\n"
                                         "MSG_STATUS_0_RECEIVEDBYSME\r\nC: 0x15 F: SmsGetTime\r\n",
                    false},
        FailureCase{"SetInvalidTime", [](ClockSms& s) { s.now.wMonth = 13; },
                    std::string(kSent) + "Msg delivered to +15550100\r\nSMSC: +15550000 TS: 10:5:7 3/1/2008\r\n"
                                         "MSG_STATUS_0_RECEIVEDBYSME\r\nC: 0x57 F: SetSystemTime\r\n",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// The lines are those expected between the time stamp line and the clock update.
struct FlagsCase {
    const char* name;
    DWORD flags;
    std::string lines;
};

// Built from the table itself, so it checks selection and order but not the names. Row 0 is
// skipped because its mask is zero and no flag value can match it.
std::string AllFlagLines() {
    std::string s;
    for (int i = 1; i < STATUS_FLAG_COUNT; ++i)
        s += ToUtf8(StatusFlagTable[i].name) + "\r\n";
    return s;
}

class FlagLinesTest : public ClockFixture, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(FlagLinesTest, EveryMatchingRowInTableOrder) {
    sms.flags = GetParam().flags;
    SyncTimeViaSms(u"+15550100", TIME_UPDATE_TEXT);
    EXPECT_EQ(Log(), std::string(kSent) + "Msg delivered to +15550100\r\nSMSC: +15550000 TS: 10:5:7 3/1/2008\r\n" +
                         GetParam().lines + kSet);
}

// Flags 3 has bits 0 and 1 set and so yields rows 1 and 2. Flags 0 yields no line at all, not even
// the name in row 0.
INSTANTIATE_TEST_SUITE_P(Flags, FlagLinesTest,
                         ::testing::Values(FlagsCase{"None", 0, ""},
                                           FlagsCase{"LowestTwo", 3,
                                                     "MSG_STATUS_0_RECEIVEDBYSME\r\nMSG_STATUS_0_FORWARDEDTOSME\r\n"},
                                           FlagsCase{"Expired", MSG_STATUS_0_VPEXPIRED, "MSG_STATUS_0_VPEXPIRED\r\n"},
                                           FlagsCase{"All", 0xFFFFFFFF, AllFlagLines()}),
                         [](const auto& info) { return std::string(info.param.name); });

// Row 1 has mask 1 and row 32 has 0x80000000; the unsigned 1u keeps the shift by 31 well defined.
// The names checked at rows 25 and 32 would reveal a name list that slipped against its masks.
TEST(StatusFlagTable, RowKHasBitKMinusOne) {
    EXPECT_EQ(StatusFlagTable[0].mask, 0u);
    EXPECT_EQ(std::u16string(StatusFlagTable[0].name), u"MSG_STATUS_UNKNOWN");
    for (int k = 1; k < STATUS_FLAG_COUNT; ++k)
        EXPECT_EQ(StatusFlagTable[k].mask, 1u << (k - 1)) << k;
    EXPECT_EQ(std::u16string(StatusFlagTable[32].name), u"MSG_STATUS_0_SCSPECIFIC_ERROR");
    EXPECT_EQ(std::u16string(StatusFlagTable[25].name), u"MSG_STATUS_0_QUALITYUNAVAIL");
}

// ---- without SMS ----------------------------------------------------------------------------------

TEST_F(ClockFixture, NoSmsSetsTheTimeAndEndsWithoutALineBreak) {
    // Run twice so that the missing line break shows: the second message follows directly on the
    // first one's year.
    SyncTimeNoSms();
    SyncTimeNoSms();
    EXPECT_EQ(Log(), "Phone time has been updated to 9:5:7 3/1/2008Phone time has been updated to 9:5:7 3/1/2008");
    EXPECT_TRUE(ClockSetTo(k0905));
    // The service's time is read without opening an SMS handle.
    EXPECT_EQ(sms.opens, 0);
}

TEST_F(ClockFixture, NoSmsFailures) {
    sms.timeStatus = HRESULT_FROM_WIN32(ERROR_NOT_READY);
    SyncTimeNoSms();
    EXPECT_EQ(Log(), "C: 0x15 F: SmsGetTime\r\n");
    EXPECT_TRUE(ClockUntouched());
    sms.timeStatus = S_OK;
    // Hours run from 0 to 23, so the service answers but SetSystemTime refuses the value with
    // 0x57. The log is not cleared between the two runs, so the next check expects both lines.
    sms.now.wHour = 24;
    SyncTimeNoSms();
    EXPECT_EQ(Log(), "C: 0x15 F: SmsGetTime\r\nC: 0x57 F: SetSystemTime\r\n");
    EXPECT_TRUE(ClockUntouched());
}

TEST(SetClockStatus, LastErrorOrAFailureAnyway) {
    EXPECT_EQ(SetClockStatus(TRUE), S_OK);
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    // ERROR_PRIVILEGE_NOT_HELD is 1314, or 0x522, and ends up in the low 16 bits of the status.
    EXPECT_EQ(SetClockStatus(FALSE) & 0xFFFF, 0x522);
    EXPECT_LT(SetClockStatus(FALSE), 0);
    // Converting a last error of 0 in the usual way would give S_OK, so this case needs a failure
    // code of its own.
    SetLastError(0);
    EXPECT_LT(SetClockStatus(FALSE), 0);  // a failure never reads as success
}

// ---- the time update command ------------------------------------------------------------------------

struct CommandFixture : ClockFixture {
    // This hides the base SetUp, which must be called explicitly or the virtual clock and the
    // baseline would be missing. The registry file and presenter must be ready before a test
    // stores a number or runs the command.
    void SetUp() override {
        ClockFixture::SetUp();
        registry::UseFile(dir / "registry.reg");
        ui::Attach(&presenter);
    }
    void Store(const std::u16string& number) { WriteDestNumber(DEST_NUMBER_VALUE, number.c_str()); }
    std::u16string Stored() {
        WCHAR buffer[DEST_NUMBER_CHARS] = {};
        ReadDestNumber(buffer, sizeof buffer);
        return buffer;
    }
    TempDir dir;
    ScriptedPresenter presenter;
};

// With a usable number stored, neither detection nor the first-time messages appear. The delivery
// line still names +15550100 because that address comes from the fake's report, not from the
// number sent to.
TEST_F(CommandFixture, StoredNumberGoesStraightToTheExchange) {
    Store(u"+4915");
    UpdateTimeCommand();
    EXPECT_EQ(Log(),
              "Phone number: +4915\r\nMessage to +4915 sent\r\nWaiting for delivery report...\r\n"
              "Msg delivered to +15550100\r\nSMSC: +15550000 TS: 10:5:7 3/1/2008\r\n"
              "MSG_STATUS_0_RECEIVEDBYSME\r\n" +
                  std::string(kSet));
    EXPECT_EQ(sms.numbers, 0);
    EXPECT_EQ(std::u16string(sms.destination.ptsAddress), u"+4915");
}

// Reading the number back must leave room for all 254 characters and the terminator; a short
// buffer would cut the number or send the command into detection.
TEST_F(CommandFixture, LongestStoredNumberIsHandedOnWhole) {
    const std::u16string longest(254, u'3');
    Store(longest);
    UpdateTimeCommand();
    EXPECT_EQ(sms.numbers, 0);
    EXPECT_EQ(std::u16string(sms.destination.ptsAddress), longest);
}

struct FirstTimeCase {
    const char* name;
    // No value means that nothing is written to the registry, which differs from storing an empty
    // string.
    std::optional<std::u16string> before;
    HRESULT detection;
    std::vector<Key> keys;  // in the settings dialog; none: it is closed (as Cancel)
    std::string logStart;
    std::u16string used;  // the number the exchange was given
};

class FirstTimeTest : public CommandFixture, public ::testing::WithParamInterface<FirstTimeCase> {};

TEST_P(FirstTimeTest, DetectsStoresAndAsks) {
    const FirstTimeCase& c = GetParam();
    if (c.before) Store(*c.before);
    sms.numberStatus = c.detection;
    // Keys are queued in advance because the dialog opens and closes inside UpdateTimeCommand,
    // leaving the test no chance to press them later.
    for (Key k : c.keys)
        presenter.Key(k);
    UpdateTimeCommand();
    EXPECT_EQ(sms.numbers, 1);
    const std::string log = Log();
    // Only the start of the log is compared, since the first-time messages come first and the
    // exchange has its own tests.
    EXPECT_EQ(log.substr(0, c.logStart.size()), c.logStart);
    EXPECT_EQ(std::u16string(sms.destination.ptsAddress), c.used);
    EXPECT_EQ(sms.sends, 1);
}

// A stored number of one character, "5", is treated like none and detection runs. Closing the
// dialog does not stop the command: the detected number is still used, and after a failed
// detection (0x490, ERROR_NOT_FOUND) the message goes out once to an empty number.
INSTANTIATE_TEST_SUITE_P(
    Paths, FirstTimeTest,
    ::testing::Values(
        FirstTimeCase{"DetectedAndConfirmed",
                      std::nullopt,
                      S_OK,
                      {Key::SoftLeft},
                      "You are performing time update for a first time\r\nPhone number detected\r\n"
                      "Please verify your number and click OK\r\nPhone number: +15550100\r\nMessage to +15550100 sent",
                      u"+15550100"},
        FirstTimeCase{"OneCharacterDetectedAndCancelled",
                      u"5",
                      S_OK,
                      {},
                      "You are performing time update for a first time\r\nPhone number detected\r\n"
                      "Please verify your number and click OK\r\nPhone number: +15550100\r\n",
                      u"+15550100"},
        FirstTimeCase{"NotDetectedAndCancelled",
                      u"",
                      HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
                      {},
                      "You are performing time update for a first time\r\nC: 0x490 F: SmsGetPhoneNumber\r\n"
                      "Please fill in your phone number\r\nPhone number: \r\nMessage to  sent\r\n",
                      u""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvora::testing

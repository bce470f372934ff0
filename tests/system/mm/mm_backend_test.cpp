// The ModemManager backend's pieces: the error table and the status lines its rows give, the
// time texts ModemManager writes, the plausibility rules for a modem's clock, and the selectors.
#include "host/sms/mm_backend.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kalvora::sms::mm {
namespace {

// The status line the program writes for a status (its low 16 bits).
std::string StatusLine(HRESULT hr, const char* operation) {
    // Room enough for the operation used here: "C: 0x1f4 F: SmsSendMessage" is 26 characters and
    // the terminator. snprintf cuts a longer name short and does not write past the array.
    char line[64];
    // The cast comes before the mask so that a negative status is handled as plain bits. %x prints
    // small letters and no leading zeros, so a low word of 0x0005 gives "0x5" and 0x01F4 gives
    // "0x1f4"; the expected lines in the table must be written the same way.
    std::snprintf(line, sizeof line, "C: 0x%x F: %s", static_cast<unsigned>(hr) & 0xFFFF, operation);
    return line;
}

// One row: a D-Bus error name and the whole line it must lead to. Both pointers are to string
// literals, which live as long as the program, so gtest can copy the rows freely.
struct ErrorCase {
    const char* name;
    const char* line;  // for SmsSendMessage
};

class ErrorTable : public ::testing::TestWithParam<ErrorCase> {};

// Runs once for each row: StatusOfError turns the name into a status, and StatusLine turns that
// into text to compare with the row.
TEST_P(ErrorTable, RowGivesItsStatusLine) {
    const HRESULT hr = StatusOfError(GetParam().name);
    // The sign has to be checked by itself, because StatusLine drops the high 16 bits: 0x80004005
    // and 0x00004005 would print the same line, though only the first is a failure.
    EXPECT_LT(hr, 0);
    // StatusLine returns a std::string, so this compares text and not pointers. The name is added
    // to the message because the test's own name only carries the row's number.
    EXPECT_EQ(StatusLine(hr, "SmsSendMessage"), GetParam().line) << GetParam().name;
}

// Message rows hold the modem's decimal code in hex: 500 is 0x1f4 and 330 is 0x14a, the same pairs
// the send failures in mm_program_test.cpp expect. Names must be matched whole: SimPuk gives 0x13c
// but SimPuk2 gives 0x13e, so a match by prefix would fail here. Message.Unknown is a known name
// with its own code, unlike a name the table lacks, which gives 0x4005. gtest numbers the rows by
// position, so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Rows, ErrorTable,
    ::testing::Values(
        // Message errors are the modem's +CMS ERROR codes, as the AT backend shows them.
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.Unknown", "C: 0x1f4 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.SmscAddressUnknown", "C: 0x14a F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.MeFailure", "C: 0x12c F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.NotAllowed", "C: 0x12e F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.InvalidPduParameter", "C: 0x130 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.SimPuk2", "C: 0x13e F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.MemoryFull", "C: 0x142 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.NoNetwork", "C: 0x14b F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.NetworkTimeout", "C: 0x14c F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.NoCnmaAckExpected", "C: 0x154 F: SmsSendMessage"},
        // The rest of TS 27.005's +CMS ERROR codes (3.2.5) that ModemManager names.
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.SmsServiceReserved", "C: 0x12d F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.NotSupported", "C: 0x12f F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.InvalidTextParameter", "C: 0x131 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.SimNotInserted", "C: 0x136 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.SimPin", "C: 0x137 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.PhSimPin", "C: 0x138 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.SimFailure", "C: 0x139 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.SimBusy", "C: 0x13a F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.SimWrong", "C: 0x13b F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.SimPuk", "C: 0x13c F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.SimPin2", "C: 0x13d F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.MemoryFailure", "C: 0x140 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.InvalidIndex", "C: 0x141 F: SmsSendMessage"},
        // An unknown message error, or none known at all: a general failure.
        ErrorCase{"org.freedesktop.ModemManager1.Error.Message.SomethingNew", "C: 0x4005 F: SmsSendMessage"},
        ErrorCase{"org.example.Error.Odd", "C: 0x4005 F: SmsSendMessage"}, ErrorCase{"", "C: 0x4005 F: SmsSendMessage"},
        // Rights: polkit's refusal and the bus's own.
        ErrorCase{"org.freedesktop.ModemManager1.Error.Core.Unauthorized", "C: 0x5 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.DBus.Error.AccessDenied", "C: 0x5 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", "C: 0x5 F: SmsSendMessage"},
        // Not ready: not enabled, not registered, the SIM not ready.
        ErrorCase{"org.freedesktop.ModemManager1.Error.Core.WrongState", "C: 0x15 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Core.WrongSimState", "C: 0x15 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Core.Retry", "C: 0x15 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Core.Unsupported", "C: 0x32 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.DBus.Error.UnknownInterface", "C: 0x32 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Core.InvalidArgs", "C: 0x57 F: SmsSendMessage"},
        // No ModemManager on the bus, or the modem gone.
        ErrorCase{"org.freedesktop.DBus.Error.ServiceUnknown", "C: 0x48f F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.DBus.Error.NameHasNoOwner", "C: 0x48f F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.DBus.Error.UnknownObject", "C: 0x48f F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.DBus.Error.UnknownMethod", "C: 0x48f F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.DBus.Error.Disconnected", "C: 0x48f F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.DBus.Error.NoReply", "C: 0x48f F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Core.NotFound", "C: 0x48f F: SmsSendMessage"},
        // The modem's port gone under ModemManager: a lost modem, never a modem's bare ERROR.
        ErrorCase{"org.freedesktop.ModemManager1.Error.Serial.OpenFailed", "C: 0x48f F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Serial.OpenFailedNoDevice", "C: 0x48f F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Serial.SendFailed", "C: 0x48f F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Serial.NotOpen", "C: 0x48f F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Core.Aborted", "C: 0x48f F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Core.Cancelled", "C: 0x48f F: SmsSendMessage"},
        // Out of time: the operation did not finish within its deadline, as on an AT port.
        ErrorCase{"org.freedesktop.DBus.Error.Timeout", "C: 0x5b4 F: SmsSendMessage"},
        ErrorCase{"org.freedesktop.ModemManager1.Error.Serial.ResponseTimeout", "C: 0x5b4 F: SmsSendMessage"}));

// The tests in mm_program_test.cpp search the trace for the start of this line, up to the error
// name, so a change of its wording or order has to be made there too.
TEST(ErrorLine, NamesTheCallTheErrorAndItsMessage) {
    EXPECT_EQ(ErrorLine("Send", "org.freedesktop.ModemManager1.Error.Message.Unknown", "Unknown error"),
              "sms: ModemManager: Send: org.freedesktop.ModemManager1.Error.Message.Unknown: Unknown error");
    // An error can come without a name; the placeholder keeps the field from being blank, so the
    // line still has its call, name and message in the same places.
    EXPECT_EQ(ErrorLine("GetNetworkTime", "", "Connection refused"),
              "sms: ModemManager: GetNetworkTime: (no error name): Connection refused");
}

// One time text and what ParseTime must make of it. With ok false the stamp is not looked at, so
// those rows leave it empty.
struct TimeCase {
    const char* text;
    bool ok;
    // Year, month, day, hour, minute, second, then the zone in quarter hours with its sign: +01 is
    // 4, +0530 is 5 * 4 + 2 = 22, and -03 is -12.
    pdu::Timestamp stamp;
};

class TimeTexts : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeTexts, Parse) {
    auto t = ParseTime(GetParam().text);
    // ASSERT ends the test on a mismatch, so a text wrongly taken or wrongly refused is reported
    // once, without a comparison of stamps after it.
    ASSERT_EQ(t.has_value(), GetParam().ok) << GetParam().text;
    // A row that is rightly refused also gets this far, with no value to read.
    if (t) {
        EXPECT_EQ(*t, GetParam().stamp) << GetParam().text;
    }
}

// The clock fields stay as written and are not moved to UTC: 23:59:59-03 keeps its hour and day,
// with -12 beside it. A fraction of a second is cut off, so 59.250 gives 59. A zone must be a
// whole number of quarter hours, which the 70 minutes of +01:10 are not, and +20, or 80 quarters,
// is refused as out of range.
INSTANTIATE_TEST_SUITE_P(Forms, TimeTexts,
                         ::testing::Values(
                             // As ModemManager 1.20 writes them (hours-only zone), and the other ISO 8601 zone forms.
                             TimeCase{"2026-12-22T06:35:59+01", true, {2026, 12, 22, 6, 35, 59, 4}},
                             TimeCase{"2008-01-03T10:05:09+01:00", true, {2008, 1, 3, 10, 5, 9, 4}},
                             TimeCase{"2019-06-30T23:59:59+0530", true, {2019, 6, 30, 23, 59, 59, 22}},
                             TimeCase{"2019-06-30T23:59:59-03", true, {2019, 6, 30, 23, 59, 59, -12}},
                             TimeCase{"2019-06-30T23:59:59Z", true, {2019, 6, 30, 23, 59, 59, 0}},
                             TimeCase{"2019-06-30T23:59:59.250+02", true, {2019, 6, 30, 23, 59, 59, 8}},
                             // No zone: a local time of unknown zone is no time.
                             TimeCase{"2019-06-30T23:59:59", false, {}}, TimeCase{"", false, {}},
                             TimeCase{"2019-02-30T10:00:00+00", false, {}},  // no such day
                             TimeCase{"2019-06-30T24:00:00+00", false, {}},
                             TimeCase{"2019-06-30T10:00:00+20", false, {}},
                             TimeCase{"2019-06-30T10:00:00+01:10", false, {}},  // not a quarter hour
                             TimeCase{"2019-06-30X10:00:00+00", false, {}},
                             TimeCase{"19-06-30T10:00:00+00", false, {}}));

// One --modem text and the selector it must give. Where ok is false, kind and value are only
// fillers that no check reads.
struct ChoiceCase {
    const char* text;
    bool ok;
    Selector::Kind kind;
    const char* value;
};

class Choices : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choices, Parse) {
    auto s = ParseChoice(GetParam().text);
    // error() is read only when there is no value, so a text refused by mistake shows the parser's
    // reason in the failure message.
    ASSERT_EQ(s.has_value(), GetParam().ok) << GetParam().text << ": " << (s ? "" : s.error());
    // Rows that expect a refusal end here; the checks below need a selector to look into.
    if (!s) return;
    EXPECT_EQ(s->kind, GetParam().kind);
    EXPECT_EQ(s->value, GetParam().value);
}

// The value is what follows "mm:", and its shape decides the kind: a short number is an index, 15
// digits are an IMEI, and a path must be a ModemManager modem object with its number at the end.
// Ten digits fit neither number form and are refused, not guessed at. Only the shape counts:
// mm_program_test.cpp expects an IMEI with another last digit to be looked up and not found, not
// turned down as a usage error.
INSTANTIATE_TEST_SUITE_P(
    Selectors, Choices,
    ::testing::Values(ChoiceCase{"mm", true, Selector::Kind::Only, ""},
                      ChoiceCase{"mm:0", true, Selector::Kind::Index, "0"},
                      ChoiceCase{"mm:12", true, Selector::Kind::Index, "12"},
                      ChoiceCase{"mm:490154203237518", true, Selector::Kind::Imei, "490154203237518"},
                      ChoiceCase{"mm:/org/freedesktop/ModemManager1/Modem/3", true, Selector::Kind::Path,
                                 "/org/freedesktop/ModemManager1/Modem/3"},
                      ChoiceCase{"mm:", false, Selector::Kind::Only, ""},
                      ChoiceCase{"mm:first", false, Selector::Kind::Only, ""},
                      ChoiceCase{"mm:/dev/ttyUSB2", false, Selector::Kind::Only, ""},
                      ChoiceCase{"mm:/org/freedesktop/ModemManager1/Modem/", false, Selector::Kind::Only, ""},
                      ChoiceCase{"mm:1234567890", false, Selector::Kind::Only, ""},  // neither index nor IMEI
                      ChoiceCase{"mmx", false, Selector::Kind::Only, ""}));

// IsChoice only tells whose text it is, while ParseChoice judges whether it is well formed. The
// prefix must be the whole word "mm", alone or before a colon, and at the start: "mmx" goes on
// with another letter, and "/dev/mm" only ends in it.
TEST(Choice, OnlyMmTextsBelongToThisBackend) {
    EXPECT_TRUE(IsChoice("mm"));
    EXPECT_TRUE(IsChoice("mm:0"));
    EXPECT_FALSE(IsChoice("mmx"));
    EXPECT_FALSE(IsChoice("emulator"));
    EXPECT_FALSE(IsChoice("/dev/mm"));
}

}  // namespace
}  // namespace kalvora::sms::mm

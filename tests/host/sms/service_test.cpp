// The platform operations over the modem backend: argument checks that keep outside text away
// from the modem, channels, configuration texts, and the records filled from a real exchange.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/api/sms.h"
#include "host/sms/backend.h"
#include "host/sms/service_internal.h"
#include "tests/host/sms/fake_peer.h"
#include "tests/support/plausible_time.h"

namespace kalvora::sms {
namespace {

using testing::FakePeer;

// The struct starts zeroed, so the copied text is terminated without writing a zero by hand. With
// no type given, the address goes in as SMSAT_UNKNOWN, and the international number cases below
// rely on the plus sign in the text alone.
SMS_ADDRESS Address(std::u16string_view text, DWORD type = SMSAT_UNKNOWN) {
    SMS_ADDRESS a{};
    a.smsatAddressType = type;
    // Stops one element before the end of the array, so the last zero stays in place; longer text
    // is cut there silently.
    for (size_t i = 0; i < text.size() && i + 1 < SMS_MAX_ADDRESS_LENGTH; ++i)
        a.ptsAddress[i] = text[i];
    return a;
}

// Handed over as raw bytes together with its sizeof, as callers of the send operation do. The two
// settings come back from BuildSubmit as statusReportRequest and messageClass 1.
const TEXT_PROVIDER_SPECIFIC_DATA kReportClass1 = {PS_MESSAGE_OPTION_STATUSREPORT, PS_MESSAGE_CLASS1, PSRO_NONE};

// A fresh state folder for each test, so that network time from another test never counts.
struct StateFolder {
    StateFolder() {
        // Must be a writable array: mkdtemp replaces the X's in place with the name it made.
        char tmpl[] = "/tmp/kalvora-sms-test-XXXXXX";
        path = ::mkdtemp(tmpl);
        ::setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

// One number and whether BuildSubmit takes it; name becomes the suffix of the test's name, so it
// must be unique and made of letters and digits.
struct SubmitCase {
    const char* name;
    std::u16string number;
    bool ok;
};

class SubmitArgsTest : public ::testing::TestWithParam<SubmitCase> {};

TEST_P(SubmitArgsTest, OnlyNumbersTheAddressFieldHolds) {
    const SMS_ADDRESS to = Address(GetParam().number);
    const std::u16string text = u"hi";
    // The size is in bytes, not characters: two UTF-16 units make 4.
    auto s = BuildSubmit(nullptr, &to, reinterpret_cast<const BYTE*>(text.data()), 4,
                         reinterpret_cast<const BYTE*>(&kReportClass1), sizeof kReportClass1, SMSDE_OPTIMAL);
    // Stops on a mismatch, so the branches below look at the error or the value in agreement with
    // the case.
    ASSERT_EQ(s.has_value(), GetParam().ok);
    if (!s) {
        EXPECT_EQ(s.error(), E_INVALIDARG);
    } else {
        EXPECT_TRUE(s->statusReportRequest);
        EXPECT_EQ(s->coding.messageClass, 1);
        EXPECT_EQ(s->text, u"hi");
    }
}

// An empty number is accepted here, as are the star and hash codes. The refused ones hold
// characters that mean something to a modem's command line (a carriage return ends a command,
// Ctrl-Z ends message entry, a quote ends a string), a blank, Arabic-Indic digits that are digits
// but not ASCII, or 21 digits after the plus.
INSTANTIATE_TEST_SUITE_P(Numbers, SubmitArgsTest,
                         ::testing::Values(SubmitCase{"International", u"+15550100", true},
                                           SubmitCase{"National", u"5550100", true}, SubmitCase{"Empty", u"", true},
                                           SubmitCase{"Stars", u"*#123#", true},
                                           SubmitCase{"CrLfCommand", u"+1\r\nAT+CMGD=1,4", false},
                                           SubmitCase{"CtrlZ", u"1\x1a", false}, SubmitCase{"Quote", u"1\"", false},
                                           SubmitCase{"Blank", u"555 0100", false},
                                           SubmitCase{"NonAscii", u"\u0661\u0662", false},
                                           SubmitCase{"TooLong", u"+123456789012345678901", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SubmitArgs, TextAndProviderChecks) {
    const SMS_ADDRESS to = Address(u"+15550100");
    // One character more than the 160 that a single message holds in the GSM 7-bit alphabet; 161
    // units of two bytes give the 322 passed below.
    const std::u16string longText(161, u'a');
    auto data = [](const std::u16string& t) { return reinterpret_cast<const BYTE*>(t.data()); };
    EXPECT_FALSE(BuildSubmit(nullptr, &to, data(longText), 322, nullptr, 0, SMSDE_OPTIMAL));
    EXPECT_FALSE(BuildSubmit(nullptr, &to, data(longText), 3, nullptr, 0, SMSDE_OPTIMAL));  // odd size
    // Four bytes of text would pass, so the refusal comes from the provider data's size, which is
    // not that of the struct.
    EXPECT_FALSE(
        BuildSubmit(nullptr, &to, data(longText), 4, reinterpret_cast<const BYTE*>(&kReportClass1), 8, SMSDE_OPTIMAL));
    // Without a destination there is nothing to build, however good the text.
    EXPECT_FALSE(BuildSubmit(nullptr, nullptr, data(longText), 4, nullptr, 0, SMSDE_OPTIMAL));
    const std::u16string cyrillic = u"\u0416";
    // The Cyrillic letter is not in the GSM 7-bit alphabet. Asking for that alphabet outright
    // fails, while SMSDE_OPTIMAL on the next call may choose UCS-2.
    EXPECT_FALSE(BuildSubmit(nullptr, &to, data(cyrillic), 2, nullptr, 0, SMSDE_GSM));
    auto ucs2 = BuildSubmit(nullptr, &to, data(cyrillic), 2, nullptr, 0, SMSDE_OPTIMAL);
    ASSERT_TRUE(ucs2);
    auto e = pdu::EncodeSubmit(*ucs2);
    ASSERT_TRUE(e);
    // The last three octets: a user data length of 02 octets, then U+0416 with its high byte
    // first.
    EXPECT_EQ(e->hex.substr(e->hex.size() - 6), "020416");
}

TEST(Records, StatusFromAReport) {
    auto r = pdu::DecodeStatusReport(
        "059151550000"
        "0607089151551000"
        "03103060507029"
        "03103001509040"
        "46");
    ASSERT_TRUE(r);
    SMS_STATUS_INFORMATION st;
    // The digits are stored with each pair swapped: 51551000 reads 15550100, and type 91 makes it
    // international. In the zone octet 29, the low digit 9 is the minus sign plus a ten and the
    // high digit is 2, so 12 quarters of an hour, or -03:00. The final octet 46 is the status for
    // an expired validity period.
    FillStatus(st, 7, *r);
    EXPECT_EQ(st.smsmidMessageID, 7u);
    EXPECT_EQ(st.dwMessageStatus0, static_cast<DWORD>(MSG_STATUS_0_VPEXPIRED));
    EXPECT_EQ(st.smsaRecipientAddress.smsatAddressType, static_cast<DWORD>(SMSAT_INTERNATIONAL));
    EXPECT_EQ(std::u16string(st.smsaRecipientAddress.ptsAddress), u"+15550100");
    // 06:05:07 at -03:00 and 10:05:09 at +01:00, both in UTC.
    EXPECT_EQ(st.stServiceCenterTimeStamp.wHour, 9);
    EXPECT_EQ(st.stServiceCenterTimeStamp.wSecond, 7);
    EXPECT_EQ(st.stDischargeTime.wHour, 9);
    EXPECT_EQ(st.stDischargeTime.wSecond, 9);
    EXPECT_EQ(st.stDischargeTime.wDay, 3);
    // Days count from Sunday as 0, and 3 January 2030 gives 4.
    EXPECT_EQ(st.stDischargeTime.wDayOfWeek, 4);  // a Thursday
}

// The service works on a device registered by bare pointer, so the fixture owns both the device
// and the peer behind it for the whole test. The state folder is declared first and so outlives
// them.
struct PeerFixture : ::testing::Test {
    void SetUp() override {
        peer = FakePeer::OverPty();
        ASSERT_TRUE(peer);
        device = std::make_unique<FixedDevice>(peer->Path());
        UseDevice(device.get());
    }
    // Runs before the members are destroyed, while the device the service points to still exists.
    void TearDown() override { Shutdown(); }
    StateFolder state;
    std::unique_ptr<FakePeer> peer;
    std::unique_ptr<FixedDevice> device;
};

TEST_F(PeerFixture, RefusedNumberWritesNothing) {
    SMS_HANDLE h = nullptr;
    ASSERT_EQ(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &h, nullptr), S_OK);
    // Drops what opening the channel sent, so that the comparison at the end sees just the
    // commands that follow.
    peer->ClearReceived();
    const SMS_ADDRESS to = Address(u"+1555\rAT+CMGD=1,4\r");
    const std::u16string text = u"hi";
    // A value the service would not hand out by chance: still 99 after the call means the output
    // was left alone on failure.
    SMS_MESSAGE_ID id = 99;
    EXPECT_EQ(
        SmsSendMessage(h, nullptr, &to, nullptr, reinterpret_cast<const BYTE*>(text.data()), 4,
                       reinterpret_cast<const BYTE*>(&kReportClass1), sizeof kReportClass1, SMSDE_OPTIMAL, 0, &id),
        E_INVALIDARG);
    EXPECT_EQ(id, 99u);
    // Something the modem must answer, to be sure nothing went before it.
    SMS_ADDRESS smsc;
    (void)SmsGetSMSC(&smsc);
    // The whole list is compared, so even a fragment of the refused number sent as a line of its
    // own would show.
    EXPECT_EQ(peer->Received(), std::vector<std::string>{"AT+CSCA?"});
}

TEST_F(PeerFixture, ANewChannelReleasesTheOldOne) {
    SMS_HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &first, nullptr), S_OK);
    ASSERT_EQ(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &second, nullptr), S_OK);
    EXPECT_NE(first, second);
    SMS_STATUS_INFORMATION st;
    // The old handle is refused as an argument, before the 10 given as time-out matters.
    EXPECT_EQ(SmsGetMessageStatus(first, 1, &st, 10), E_INVALIDARG);
    EXPECT_EQ(SmsClose(second), S_OK);
    EXPECT_EQ(SmsClose(second), E_INVALIDARG);
    // The protocol name is checked too: an unknown one is an invalid argument, not a modem error.
    EXPECT_EQ(SmsOpen(u"Another Protocol", SMS_MODE_SEND, &first, nullptr), E_INVALIDARG);
}

TEST_F(PeerFixture, ModemErrorsAreTheirStatus) {
    peer->SetResponder(FakePeer::Script({{"AT+CSCA?", "\r\n+CMS ERROR: 330\r\n"},
                                         {"AT+CNUM", "\r\nERROR\r\n"},
                                         {"AT+CPBS=\"ON\"", "\r\n+CME ERROR: 3\r\n"}}));
    SMS_ADDRESS a;
    // The modem's own number travels in the low 16 bits: severity 1, facility 0x200 and code 330
    // (0x14A) make 0x8200014A.
    EXPECT_EQ(SmsGetSMSC(&a), MAKE_HRESULT(1, 0x200, 330));
    // Both the number query and the choice of the own-numbers phone book are scripted to fail; the
    // caller gets "not found" rather than either modem error.
    EXPECT_EQ(SmsGetPhoneNumber(&a), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

// A modem that refuses everything answers: each operation says so with the modem's status,
// never that it stopped answering.
TEST_F(PeerFixture, ErrorToEveryCommandIsNoSilentModem) {
    peer->SetResponder([](const std::string&) -> std::string { return "\r\nERROR\r\n"; });
    SMS_HANDLE h = nullptr;
    // Repeated so that a count of failures kept between calls would show as a different status on
    // a later round.
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &h, nullptr), E_FAIL) << call;
        SYSTEMTIME t;
        DWORD margin = 0;
        EXPECT_EQ(SmsGetTime(&t, &margin), E_FAIL) << call;
    }
}

TEST_F(PeerFixture, NoTimeBeforeTheNetworkGaveOne) {
    SYSTEMTIME t;
    DWORD margin = 0;
    EXPECT_EQ(SmsGetTime(&t, &margin), HRESULT_FROM_WIN32(ERROR_NOT_READY));
    const auto when = kalvora::test::PlausibleTime();
    // The zone is in quarters of an hour, so +04 is one hour ahead of UTC.
    peer->Send("\r\n+CTZE: \"+04\",0,\"" + kalvora::test::ModemTime(when, 4) + "\"\r\n");
    HRESULT hr = E_FAIL;
    // The report arrives on its own, not as an answer to a command, so it is polled for: up to 100
    // tries with 10 ms between them, about a second in all.
    for (int i = 0; i < 100 && FAILED(hr); ++i) {
        hr = SmsGetTime(&t, &margin);
        if (FAILED(hr)) usleep(10000);
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(t.wYear, static_cast<int>(std::chrono::year_month_day{kalvora::test::PlausibleDay()}.year()));
    EXPECT_EQ(t.wDay, static_cast<unsigned>(std::chrono::year_month_day{kalvora::test::PlausibleDay()}.day()));
    EXPECT_EQ(t.wHour, 9);
    EXPECT_GE(margin, 500u);  // half of the report's one-second window at least
    // The time heard belongs to the modem it came from: with none answering now, none is known.
    Shutdown();
    peer.reset();
    FixedDevice missing("/nonexistent/modem");
    UseDevice(&missing);
    EXPECT_EQ(SmsGetTime(&t, &margin), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
}

TEST(Service, MissingDeviceIsNotConnected) {
    StateFolder state;
    FixedDevice missing("/nonexistent/modem");
    UseDevice(&missing);
    SMS_HANDLE h = nullptr;
    EXPECT_EQ(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &h, nullptr), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    SMS_ADDRESS a;
    // 0x48F is ERROR_DEVICE_NOT_CONNECTED (1167), compared through the low 16 bits of the HRESULT.
    EXPECT_EQ(SmsGetSMSC(&a) & 0xFFFF, 0x48F);
    Shutdown();
}

// Counts the entries of /proc/self/fd. The descriptor that reads the folder is itself counted, but
// equally in each call, so two results can be compared.
size_t OpenDescriptors() {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

TEST_F(PeerFixture, AThousandChannelsLeakNothing) {
    SMS_HANDLE h = nullptr;
    ASSERT_EQ(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &h, nullptr), S_OK);
    // Taken after the first open, so the modem's own descriptors are part of the baseline and just
    // growth per channel shows.
    const size_t before = OpenDescriptors();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &h, nullptr), S_OK);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(Service, WithoutADeviceSourceNothingIsOpened) {
    StateFolder state;
    Shutdown();
    SMS_HANDLE h = nullptr;
    EXPECT_EQ(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &h, nullptr), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
}

// A source asked once per opening of the modem: again after the modem was released.
struct CountingSource : DeviceSource {
    explicit CountingSource(std::string p) : path(std::move(p)) {}
    // Counts the question even when it finds nothing, so a failed opening is seen as one question
    // as well.
    std::expected<Device, std::string> Find() override {
        ++asked;
        if (path.empty()) return std::unexpected(std::string("nothing here"));
        return Device{path, 115200};
    }
    std::string path;
    int asked = 0;
};

TEST_F(PeerFixture, TheSourceIsAskedWhenTheModemIsOpened) {
    CountingSource source(peer->Path());
    UseDevice(&source);
    SMS_HANDLE h = nullptr;
    ASSERT_EQ(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &h, nullptr), S_OK);
    ASSERT_EQ(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &h, nullptr), S_OK);
    EXPECT_EQ(source.asked, 1);  // the modem stays open
    CountingSource none("");
    // The modem was open until here. Setting another source must let go of it, or the next open
    // would succeed without asking.
    UseDevice(&none);
    EXPECT_EQ(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &h, nullptr), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(none.asked, 1);
    // Both sources are locals, so the service lets go of them before they leave scope.
    Shutdown();
}

// An installed backend takes every call; nullptr gives the modem back.
struct CountingBackend : Backend {
    // The comma counts the call and then yields the status; the output parameters are not touched.
    HRESULT Open(const WCHAR*, DWORD, SMS_HANDLE*, HANDLE*) override { return ++calls, S_OK; }
    HRESULT Close(SMS_HANDLE) override { return ++calls, S_OK; }
    HRESULT Send(SMS_HANDLE, const SMS_ADDRESS*, const SMS_ADDRESS*, const SYSTEMTIME*, const BYTE*, DWORD, const BYTE*,
                 DWORD, SMS_DATA_ENCODING, DWORD, SMS_MESSAGE_ID*) override {
        return ++calls, S_OK;
    }
    HRESULT GetMessageStatus(SMS_HANDLE, SMS_MESSAGE_ID, SMS_STATUS_INFORMATION*, DWORD) override {
        return ++calls, S_OK;
    }
    // S_FALSE, unlike the S_OK of its siblings, lets the test tell that the result came from this
    // backend.
    HRESULT GetSmsc(SMS_ADDRESS*) override { return ++calls, S_FALSE; }
    HRESULT GetPhoneNumber(SMS_ADDRESS*) override { return ++calls, S_OK; }
    HRESULT GetTime(SYSTEMTIME*, DWORD*) override { return ++calls, S_OK; }
    int calls = 0;
};

TEST(Service, InstalledBackendTakesTheCalls) {
    StateFolder state;
    CountingBackend fake;
    Install(&fake);
    SMS_ADDRESS a;
    EXPECT_EQ(SmsGetSMSC(&a), S_FALSE);
    EXPECT_EQ(fake.calls, 1);
    // Takes the backend out before it leaves scope; the count staying at 1 below shows that later
    // calls no longer reach it.
    Install(nullptr);
    FixedDevice missing("/nonexistent/modem");
    UseDevice(&missing);
    EXPECT_EQ(SmsGetSMSC(&a) & 0xFFFF, 0x48F);
    EXPECT_EQ(fake.calls, 1);
    Shutdown();
}

}  // namespace
}  // namespace kalvora::sms

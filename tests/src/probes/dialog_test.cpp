// The ping and traceroute dialogs run from their templates by the real window system and driven
// by keys: the fields' defaults, what OK reads from them, and Cancel and close doing nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "src/probes/probes.h"
#include "src/shell/commands.h"
#include "src/shell/input_dialog.h"
#include "tests/src/probes/fake_net.h"
#include "tests/support/program.h"

namespace kalvora::testing {
namespace {

using screen::Key;

// Runs the two probe dialogs end to end: keys go into a scripted screen, the dialog procedures
// read the fields, and the probes talk to a FakeNet and write to the program log. Keys must be
// queued before Ping or Trace is called, because that call runs the dialog until it ends. Tests
// then compare the log text and the recorded lookups and requests. The parameterised fixtures
// below reuse this setup for tables of field texts.
class ProbeDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Attach(&screen);
        net.names["localhost"] = {Ip("127.0.0.1")};
        // Refuses TTL 0 with error 87, as the real service would, and otherwise lets the
        // destination itself answer in 0 ms. Tests that need silence or a router in between
        // replace this function.
        net.answer = [](const FakeNet::Sent& s) {
            return s.ttl == 0 ? FakeNet::Silence(ERROR_INVALID_PARAMETER) : FakeNet::ReplyFrom(s.destination, 0);
        };
    }
    void TearDown() override { ui::Detach(); }

    // The first Down focuses the host box with its whole text selected, so typing replaces it;
    // the second Down the number box, likewise. An empty text deletes the selection with Back.
    void Fill(const std::u16string& host, const std::u16string& number) {
        screen.Key(Key::Down);
        if (host.empty()) {
            screen.Key(Key::Back);
        }
        screen.Type(host);
        screen.Key(Key::Down);
        if (number.empty()) {
            screen.Key(Key::Back);
        }
        screen.Type(number);
    }
    INT_PTR Ping() { return RunDialog(IDD_PING, PingDlgProc); }
    INT_PTR Trace() { return RunDialog(IDD_TRACE, TraceDlgProc); }
    std::string Log() { return log.Utf8(); }

    ProgramLog log;
    FakeNet net;
    ScriptedPresenter screen;
};

// One ping sends three requests, so the same line is expected three times; the 0 ms is the round
// trip scripted in SetUp.
std::string Replies(const std::string& from, const std::string& ttl) {
    std::string line = "Reply from " + from + ", t = 0ms, ttl = " + ttl + "\r\n";
    return line + line + line;
}

TEST_F(ProbeDialogTest, PingDefaultsToLocalhostWithTtl128) {
    // No field is filled in before OK, so the values read are the ones the dialog starts with.
    screen.Key(Key::SoftLeft);
    EXPECT_EQ(Ping(), 1);
    EXPECT_EQ(Log(), "Ping localhost[127.0.0.1] ttl = 128\r\n" + Replies("127.0.0.1", "128"));
}

TEST_F(ProbeDialogTest, TracerouteDefaultsToLocalhostWith40Hops) {
    // With no host answering, the trace can't finish early, so the number of requests shows the
    // hop limit: 40 hops, one request each. Silence defaults to error 11010, the request timeout,
    // which the log line prints.
    net.answer = [](const FakeNet::Sent&) { return FakeNet::Silence(); };
    screen.Key(Key::SoftLeft);
    EXPECT_EQ(Trace(), 1);
    EXPECT_EQ(net.lookups, std::vector<std::string>{"localhost"});
    EXPECT_EQ(net.sent.size(), 40u);
    EXPECT_THAT(Log(), ::testing::StartsWith(
                           "Traceroute to localhost[127.0.0.1]\r\nMax hops = 40\r\n1. * * * [ERR: 11010]\r\n"));
}

// Separates the number as logged from the TTL byte the request carries, because the two differ
// once the value doesn't fit in 8 bits.
struct TtlFieldCase {
    const char* name;
    const char16_t* text;
    const char* printed;
    UCHAR carried;
    const char* lines;  // after the ping line; null: three replies
};

// Shown by name in test listings.
void PrintTo(const TtlFieldCase& c, std::ostream* os) {
    *os << c.name;
}

class PingTtlFieldTest : public ProbeDialogTest, public ::testing::WithParamInterface<TtlFieldCase> {};

TEST_P(PingTtlFieldTest, TtlFieldIsReadAsADecimalNumber) {
    Fill(u"10.0.0.7", GetParam().text);
    screen.Key(Key::SoftLeft);
    EXPECT_EQ(Ping(), 1);
    std::string lines = GetParam().lines ? GetParam().lines : Replies("10.0.0.7", GetParam().printed);
    EXPECT_EQ(Log(), std::string("Ping 10.0.0.7[10.0.0.7] ttl = ") + GetParam().printed + "\r\n" + lines);
    // Stops the test here if requests are missing, as the next line indexes the first one.
    ASSERT_EQ(net.sent.size(), 3u);
    EXPECT_EQ(net.sent[0].ttl, GetParam().carried);
}

// TTL 0 is never put on the wire: the service refuses each request.
const char kRefused[] = "IcmpSendEcho failed E:87\r\nIcmpSendEcho failed E:87\r\nIcmpSendEcho failed E:87\r\n";

// Empty and non-numeric text both read as 0, which SetUp's answer refuses, so three error lines
// replace the replies. 300 is logged in full but carried as 300 - 256 = 44, and -1 is carried as
// its low byte, 255.
INSTANTIATE_TEST_SUITE_P(Cases, PingTtlFieldTest,
                         ::testing::Values(TtlFieldCase{"Empty", u"", "0", 0, kRefused},
                                           TtlFieldCase{"NotANumber", u"abc", "0", 0, kRefused},
                                           TtlFieldCase{"Above255", u"300", "300", 44, nullptr},
                                           TtlFieldCase{"MinusOne", u"-1", "-1", 255, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pairs the wide text typed into the box with the narrow host expected from it.
struct HostFieldCase {
    const char* name;
    std::u16string text;
    std::string host;  // what the lookup gets and the log shows
};

// Shown by name in test listings.
void PrintTo(const HostFieldCase& c, std::ostream* os) {
    *os << c.name;
}

class HostFieldTest : public ProbeDialogTest, public ::testing::WithParamInterface<HostFieldCase> {};

TEST_P(HostFieldTest, PingTakesTheHostAsNarrowText) {
    // The name is registered only under the expected narrow text, so a host converted in another
    // way finds no entry and the reply lines never appear.
    net.names[GetParam().host] = {Ip("192.0.2.5")};
    Fill(GetParam().text, u"1");
    screen.Key(Key::SoftLeft);
    EXPECT_EQ(Ping(), 1);
    EXPECT_EQ(net.lookups, std::vector<std::string>{GetParam().host});
    EXPECT_EQ(Log(), "Ping " + GetParam().host + "[192.0.2.5] ttl = 1\r\n" + Replies("192.0.2.5", "1"));
}

TEST_P(HostFieldTest, TracerouteTakesTheHostAsNarrowText) {
    net.names[GetParam().host] = {Ip("192.0.2.5")};
    // A limit of 1 is enough, since the destination answers the first hop and the trace completes
    // there.
    Fill(GetParam().text, u"1");
    screen.Key(Key::SoftLeft);
    EXPECT_EQ(Trace(), 1);
    EXPECT_EQ(net.lookups, std::vector<std::string>{GetParam().host});
    EXPECT_EQ(Log(), "Traceroute to " + GetParam().host +
                         "[192.0.2.5]\r\nMax hops = 1\r\n"
                         "1. 192.0.2.5, t = 0ms\r\nTraceroute complete, 1 hops\r\n");
}

// The first case types 59 characters and only the 49 leading ones arrive. U+0100 has a low byte of
// 0, which ends the narrow text after srv. U+0141 has the low byte 0x41, so it turns into the
// letter A.
INSTANTIATE_TEST_SUITE_P(Cases, HostFieldTest,
                         ::testing::Values(HostFieldCase{"Over49Characters", std::u16string(49, u'a') + u"bcdefghijk",
                                                         std::string(49, 'a')},
                                           HostFieldCase{"U0100CutsTheText", u"srv\u0100.example", "srv"},
                                           HostFieldCase{"AboveFFBecomesItsLowByte", u"h\u0141st", "hAst"}),
                         [](const auto& info) { return std::string(info.param.name); });

// RunDialog returns 1 for OK, Cancel and close alike, so its result can't show that nothing ran.
// The empty log and the untouched network records prove it over all four runs.
TEST_F(ProbeDialogTest, CancelAndCloseSendAndLogNothing) {
    Fill(u"10.0.0.7", u"64");
    screen.Key(Key::SoftRight);
    EXPECT_EQ(Ping(), 1);
    Fill(u"10.0.0.7", u"64");  // then no more input: the host closes the dialog
    EXPECT_EQ(Ping(), 1);
    Fill(u"10.0.0.7", u"5");
    screen.Key(Key::SoftRight);
    EXPECT_EQ(Trace(), 1);
    Fill(u"10.0.0.7", u"5");
    EXPECT_EQ(Trace(), 1);
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(net.sent.empty());
    EXPECT_TRUE(net.lookups.empty());
    EXPECT_EQ(net.opened, 0);
}

// Text without digits reads as 0 hops. The ICMP handle is still opened and must be closed again,
// although no request goes out.
TEST_F(ProbeDialogTest, TracerouteMaxHopsWithoutDigitsSendsNothing) {
    Fill(u"10.0.0.7", u"abc");
    screen.Key(Key::SoftLeft);
    EXPECT_EQ(Trace(), 1);
    EXPECT_EQ(Log(), "Traceroute to 10.0.0.7[10.0.0.7]\r\nMax hops = 0\r\n");
    EXPECT_TRUE(net.sent.empty());
    EXPECT_EQ(net.opened, 1);
    EXPECT_EQ(net.closed, 1);
}

TEST_F(ProbeDialogTest, ResolveNamesBoxChangesNothing) {
    // A router answers the request with TTL 1 and the destination the one with TTL 2, so the trace
    // ends after two hops although five are allowed.
    net.answer = [](const FakeNet::Sent& s) {
        return s.ttl < 2 ? FakeNet::ReplyFrom(Ip("10.0.0.1"), 0, IP_TTL_EXPIRED_TRANSIT)
                         : FakeNet::ReplyFrom(s.destination, 0);
    };
    const std::string expected =
        "Traceroute to 10.0.0.7[10.0.0.7]\r\nMax hops = 5\r\n"
        "1. 10.0.0.1, t = 0ms\r\n2. 10.0.0.7, t = 0ms\r\nTraceroute complete, 2 hops\r\n";
    Fill(u"10.0.0.7", u"5");
    screen.Key(Key::SoftLeft);
    Trace();
    EXPECT_EQ(Log(), expected);

    // Starts unchecked, so the later comparison fails if the hook never ran.
    LRESULT checked = BST_UNCHECKED;
    // The dialog window exists only while Trace runs, so the box is ticked from this hook and its
    // state read back to prove that the tick took effect.
    screen.onRead = [&checked] {
        HWND dialog = GetForegroundWindow();
        SendDlgItemMessageW(dialog, IDC_TRACE_RESOLVE, BM_SETCHECK, BST_CHECKED, 0);
        checked = SendDlgItemMessageW(dialog, IDC_TRACE_RESOLVE, BM_GETCHECK, 0, 0);
    };
    Fill(u"10.0.0.7", u"5");
    screen.Key(Key::SoftLeft);
    Trace();
    EXPECT_EQ(checked, BST_CHECKED);
    // The log keeps the first run's text, so two equal runs give the expected text twice.
    EXPECT_EQ(Log(), expected + expected);
    EXPECT_TRUE(net.lookups.empty()) << "hops are shown dotted, never looked up";
}

}  // namespace
}  // namespace kalvora::testing

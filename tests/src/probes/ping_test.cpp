// PingHost against a scripted IP helper: the lines it logs and the requests it sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "src/probes/probes.h"
#include "tests/src/probes/fake_net.h"
#include "tests/support/program.h"

namespace kalvora::testing {
namespace {

// Calls PingHost directly and compares its log text and its recorded requests with what is
// expected. The tests follow its path: resolve the host, log the ping line, open an ICMP handle,
// send three requests, log each outcome and close the handle. FakeNet times out by default, so a
// test that wants replies sets net.answer before the call. Failures are scripted at each stage to
// show which later steps still happen.
class PingTest : public ::testing::Test {
protected:
    std::string Log() { return log.Utf8(); }

    ProgramLog log;
    FakeNet net;
};

// Repeats a whole log line, line ending included, for the three requests that give the same
// outcome.
std::string Times(int n, const std::string& line) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += line;
    }
    return out;
}

TEST_F(PingTest, ReachableDottedHostGivesThePingLineAndThreeReplies) {
    net.answer = [](const FakeNet::Sent& s) { return FakeNet::ReplyFrom(s.destination, 3); };
    PingHost("10.0.0.7", 128);
    EXPECT_EQ(Log(), "Ping 10.0.0.7[10.0.0.7] ttl = 128\r\n" + Times(3, "Reply from 10.0.0.7, t = 3ms, ttl = 128\r\n"));
    EXPECT_TRUE(net.lookups.empty()) << "a dotted host needs no name lookup";
    // The count is checked first because the loop below would pass without checking anything if no
    // request had been sent.
    ASSERT_EQ(net.sent.size(), 3u);
    for (const FakeNet::Sent& s : net.sent) {
        EXPECT_EQ(s.destination, Ip("10.0.0.7"));
        EXPECT_EQ(s.ttl, 128);
        // Pins the request's fixed shape: 64 bytes of 0xAA, a 1000-byte reply buffer and a timeout
        // of 2000 ms. Changing any of these in PingHost means changing them here.
        EXPECT_EQ(s.data, std::vector<uint8_t>(64, 0xAA));
        EXPECT_EQ(s.replySize, 1000u);
        EXPECT_EQ(s.timeout, 2000u);
    }
    EXPECT_EQ(net.opened, 1);
    EXPECT_EQ(net.closed, 1);
}

TEST_F(PingTest, BracketsShowTheCanonicalDottedForm) {
    net.answer = [](const FakeNet::Sent& s) { return FakeNet::ReplyFrom(s.destination, 0); };
    // In the two-part form the last number fills the remaining 24 bits, so 10.1 means 10.0.0.1.
    // The log keeps the text as entered before the brackets.
    PingHost("10.1", 64);
    EXPECT_EQ(Log(), "Ping 10.1[10.0.0.1] ttl = 64\r\n" + Times(3, "Reply from 10.0.0.1, t = 0ms, ttl = 64\r\n"));
}

TEST_F(PingTest, NameLookupTakesTheFirstAddress) {
    // Two addresses are registered, and the second must appear neither in the brackets nor as a
    // destination.
    net.names["server"] = {Ip("192.0.2.9"), Ip("192.0.2.10")};
    net.answer = [](const FakeNet::Sent& s) { return FakeNet::ReplyFrom(s.destination, 12); };
    PingHost("server", 128);
    EXPECT_EQ(Log(),
              "Ping server[192.0.2.9] ttl = 128\r\n" + Times(3, "Reply from 192.0.2.9, t = 12ms, ttl = 128\r\n"));
    EXPECT_EQ(net.lookups, std::vector<std::string>{"server"});
}

struct ResolveCase {
    const char* name;
    const char* host;
    bool lookedUp;
};

// Shown by name in test listings.
void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << c.name;
}

class PingResolveTest : public PingTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(PingResolveTest, UnresolvedHostLogsOneLineAndOpensNothing) {
    // This lookup succeeds but returns a list holding just the terminating null, so PingHost must
    // test the first entry before reading an address through it.
    net.names["empty-list"] = {};
    PingHost(GetParam().host, 128);
    EXPECT_EQ(Log(), std::string("Failed to resolve ") + GetParam().host + "\r\n");
    EXPECT_EQ(net.lookups.size(), GetParam().lookedUp ? 1u : 0u);
    EXPECT_EQ(net.opened, 0);
    EXPECT_TRUE(net.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PingResolveTest,
                         ::testing::Values(ResolveCase{"UnknownName", "no-such-host", true},
                                           ResolveCase{"AllOnesGoesToTheLookup", "255.255.255.255", true},
                                           ResolveCase{"LookupWithEmptyAddressList", "empty-list", true},
                                           ResolveCase{"EmptyText", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds the TTL as passed in, which the log prints unchanged, next to the 8-bit value expected in
// the request.
struct TtlCase {
    const char* name;
    int ttl;
    UCHAR carried;
};

// Shown by name in test listings.
void PrintTo(const TtlCase& c, std::ostream* os) {
    *os << c.name;
}

class PingTtlTest : public PingTest, public ::testing::WithParamInterface<TtlCase> {};

TEST_P(PingTtlTest, PrintsTheTtlAsEnteredAndCarriesItsLowByte) {
    net.answer = [](const FakeNet::Sent& s) { return FakeNet::ReplyFrom(s.destination, 1); };
    PingHost("10.0.0.7", GetParam().ttl);
    std::string ttl = std::to_string(GetParam().ttl);
    EXPECT_EQ(Log(), "Ping 10.0.0.7[10.0.0.7] ttl = " + ttl + "\r\n" +
                         Times(3, "Reply from 10.0.0.7, t = 1ms, ttl = " + ttl + "\r\n"));
    ASSERT_EQ(net.sent.size(), 3u);
    EXPECT_EQ(net.sent[0].ttl, GetParam().carried);
}

// The request field is one byte wide: 300 is 256 + 44 and carries 44, while -1 has all bits set
// and carries 255.
INSTANTIATE_TEST_SUITE_P(Cases, PingTtlTest,
                         ::testing::Values(TtlCase{"Default", 128, 128}, TtlCase{"Above255", 300, 44},
                                           TtlCase{"MinusOne", -1, 255}, TtlCase{"One", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PingTest, TtlZeroIsRefusedByTheServiceAndShownAsFailures) {
    // The service never puts TTL 0 on the wire: each request fails with ERROR_INVALID_PARAMETER.
    net.answer = [](const FakeNet::Sent& s) {
        // FakeNet does not refuse TTL 0 by itself, so the rule is scripted here;
        // ERROR_INVALID_PARAMETER is the 87 in the log lines.
        return s.ttl == 0 ? FakeNet::Silence(ERROR_INVALID_PARAMETER) : FakeNet::ReplyFrom(s.destination, 1);
    };
    PingHost("10.0.0.7", 0);
    EXPECT_EQ(Log(), "Ping 10.0.0.7[10.0.0.7] ttl = 0\r\n" + Times(3, "IcmpSendEcho failed E:87\r\n"));
    ASSERT_EQ(net.sent.size(), 3u);
    EXPECT_EQ(net.sent[0].ttl, 0);
}

// Leaves FakeNet's default answer in place, a timeout with error 11010. A failed request must not
// end the loop, and the handle is closed all the same.
TEST_F(PingTest, SilentHostStillGetsAllThreeRequests) {
    PingHost("10.0.0.7", 128);
    EXPECT_EQ(Log(), "Ping 10.0.0.7[10.0.0.7] ttl = 128\r\n" + Times(3, "IcmpSendEcho failed E:11010\r\n"));
    EXPECT_EQ(net.sent.size(), 3u);
    EXPECT_EQ(net.closed, 1);
}

TEST_F(PingTest, RouterAnswersCountAsRepliesWithTheEnteredTtl) {
    int n = 0;
    // Counts the requests through a reference to the local n, giving a router's answer first, then
    // silence, then the destination's reply. The log names whoever answered, but its ttl is the 2
    // that was passed in, not the 64 that ReplyFrom puts into the reply.
    net.answer = [&n](const FakeNet::Sent& s) {
        n++;
        if (n == 2) return FakeNet::Silence();
        return n == 1 ? FakeNet::ReplyFrom(Ip("10.0.0.1"), 4, IP_TTL_EXPIRED_TRANSIT)
                      : FakeNet::ReplyFrom(s.destination, 5);
    };
    PingHost("10.0.0.7", 2);
    EXPECT_EQ(Log(),
              "Ping 10.0.0.7[10.0.0.7] ttl = 2\r\n"
              "Reply from 10.0.0.1, t = 4ms, ttl = 2\r\n"
              "IcmpSendEcho failed E:11010\r\n"
              "Reply from 10.0.0.7, t = 5ms, ttl = 2\r\n");
}

// The ping line is logged before the handle is opened, so it appears even here. Error 5 is printed
// in hex as 0x5, and without a handle there must be neither a request nor a close.
TEST_F(PingTest, NoIcmpHandleEndsAfterThePingLine) {
    net.createOk = false;
    net.createError = ERROR_ACCESS_DENIED;
    PingHost("10.0.0.7", 128);
    EXPECT_EQ(Log(), "Ping 10.0.0.7[10.0.0.7] ttl = 128\r\nE: IcmpCreateFile C: 0x5\r\n");
    EXPECT_TRUE(net.sent.empty());
    EXPECT_EQ(net.closed, 0);
}

// The close happens after the last reply, so its failure adds one line at the end and leaves the
// replies as they were.
TEST_F(PingTest, FailedCloseIsReported) {
    net.closeOk = false;
    net.answer = [](const FakeNet::Sent& s) { return FakeNet::ReplyFrom(s.destination, 1); };
    PingHost("10.0.0.7", 128);
    EXPECT_EQ(Log(), "Ping 10.0.0.7[10.0.0.7] ttl = 128\r\n" + Times(3, "Reply from 10.0.0.7, t = 1ms, ttl = 128\r\n") +
                         "IcmpCloseHandle failed\r\n");
}

TEST_F(PingTest, HostBytesAreDecodedFromCodePage1250InTheLog) {
    // The name is registered with the raw byte 0xB9, so the lookup must get it unconverted. Only
    // the log decodes it, to U+0105, which is C4 85 in UTF-8. Just the start of the log is
    // compared, since the default timeout lines follow.
    net.names["h\xb9st"] = {Ip("192.0.2.1")};
    PingHost("h\xb9st", 1);
    EXPECT_THAT(Log(), ::testing::StartsWith("Ping h\xc4\x85st[192.0.2.1] ttl = 1\r\n"));
}

}  // namespace
}  // namespace kalvora::testing

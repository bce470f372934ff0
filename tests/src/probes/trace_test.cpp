// TraceRoute against a scripted path: the hop lines, the end of the trace and the probes sent.
#include <gtest/gtest.h>

#include <string>

#include "src/probes/probes.h"
#include "tests/src/probes/fake_net.h"
#include "tests/support/program.h"

namespace kalvora::testing {
namespace {

// A path of routers 10.9.0.1 ... 10.9.0.(n-1) and the destination 10.9.0.n; hop k answers in k ms.
FakeNet::Answer PathOf(int n, const FakeNet::Sent& s) {
    if (s.ttl == 0) {
        return FakeNet::Silence(ERROR_INVALID_PARAMETER);
    }
    // Every TTL from n upwards reaches the destination. With n = 3, TTLs 3, 4 and 5 would all get
    // the same reply, so a trace that ran on too far would show extra hops in the log.
    if (s.ttl >= n) {
        return FakeNet::ReplyFrom(s.destination, n);
    }
    uint32_t router = Ip("10.9.0.0");
    reinterpret_cast<uint8_t*>(&router)[3] = s.ttl;
    return FakeNet::ReplyFrom(router, s.ttl, IP_TTL_EXPIRED_TRANSIT);
}

class TraceTest : public ::testing::Test {
protected:
    std::string Log() { return log.Utf8(); }

    // GoogleTest builds a new fixture object for each test, so the log and the counters in net are
    // not shared between tests.
    ProgramLog log;
    FakeNet net;
};

TEST_F(TraceTest, EndsWhenTheDestinationAnswers) {
    net.names["srv"] = {Ip("10.9.0.3")};
    net.answer = [](const FakeNet::Sent& s) { return PathOf(3, s); };
    // The maximum of 40 is far above the three hops needed, so only the destination's answer can
    // end this trace.
    TraceRoute("srv", 40);
    EXPECT_EQ(Log(),
              "Traceroute to srv[10.9.0.3]\r\n"
              "Max hops = 40\r\n"
              "1. 10.9.0.1, t = 1ms\r\n"
              "2. 10.9.0.2, t = 2ms\r\n"
              "3. 10.9.0.3, t = 3ms\r\n"
              "Traceroute complete, 3 hops\r\n");
    ASSERT_EQ(net.sent.size(), 3u);
    for (size_t i = 0; i < net.sent.size(); i++) {
        EXPECT_EQ(net.sent[i].ttl, i + 1);
        // The payload is the text abc with its terminating zero, four bytes in all.
        EXPECT_EQ(net.sent[i].data, (std::vector<uint8_t>{'a', 'b', 'c', 0}));
        EXPECT_EQ(net.sent[i].replySize, 32u);
        EXPECT_EQ(net.sent[i].timeout, 2000u);
    }
    EXPECT_EQ(net.opened, 1);
    EXPECT_EQ(net.closed, 1);
}

TEST_F(TraceTest, DestinationAnsweringFirstCompletesWithOneHop) {
    // A time of 0 ms is a valid answer and must be printed as such, not treated as a missing
    // reply.
    net.answer = [](const FakeNet::Sent& s) { return FakeNet::ReplyFrom(s.destination, 0); };
    TraceRoute("127.0.0.1", 40);
    EXPECT_EQ(Log(),
              "Traceroute to 127.0.0.1[127.0.0.1]\r\nMax hops = 40\r\n"
              "1. 127.0.0.1, t = 0ms\r\nTraceroute complete, 1 hops\r\n");
    // A dotted address is used without a name lookup, yet the heading still shows it twice, as the
    // name and as the address.
    EXPECT_TRUE(net.lookups.empty());
}

TEST_F(TraceTest, SilentHopIsStarredAndTheTraceGoesOn) {
    // Hop 2 alone is silent; PathOf(4, s) still answers for the others. The error is printed in
    // decimal, and 11010 is the IP_REQ_TIMED_OUT status.
    net.answer = [](const FakeNet::Sent& s) { return s.ttl == 2 ? FakeNet::Silence() : PathOf(4, s); };
    TraceRoute("10.9.0.4", 40);
    EXPECT_EQ(Log(),
              "Traceroute to 10.9.0.4[10.9.0.4]\r\nMax hops = 40\r\n"
              "1. 10.9.0.1, t = 1ms\r\n"
              "2. * * * [ERR: 11010]\r\n"
              "3. 10.9.0.3, t = 3ms\r\n"
              "4. 10.9.0.4, t = 4ms\r\n"
              "Traceroute complete, 4 hops\r\n");
}

TEST_F(TraceTest, UnansweredTraceGivesAsManyHopsAsTheMaximum) {
    // No answer is scripted, so the fake's default applies to each probe and shows as a timeout.
    // The completion line is expected only after the destination has answered, so it is absent
    // here.
    TraceRoute("10.9.0.4", 3);
    EXPECT_EQ(Log(),
              "Traceroute to 10.9.0.4[10.9.0.4]\r\nMax hops = 3\r\n"
              "1. * * * [ERR: 11010]\r\n2. * * * [ERR: 11010]\r\n3. * * * [ERR: 11010]\r\n");
    EXPECT_EQ(net.sent.size(), 3u);
}

TEST_F(TraceTest, OtherAddressOfTheDestinationDoesNotEndTheTrace) {
    net.answer = [](const FakeNet::Sent&) { return FakeNet::ReplyFrom(Ip("10.9.0.44"), 1); };
    TraceRoute("10.9.0.4", 2);
    EXPECT_EQ(Log(),
              "Traceroute to 10.9.0.4[10.9.0.4]\r\nMax hops = 2\r\n"
              "1. 10.9.0.44, t = 1ms\r\n2. 10.9.0.44, t = 1ms\r\n");
}

class TraceMaxHopsTest : public TraceTest, public ::testing::WithParamInterface<int> {};

TEST_P(TraceMaxHopsTest, BelowOneSendsNothingButOpensAndClosesTheHandle) {
    TraceRoute("10.9.0.4", GetParam());
    // The maximum is printed just as it was passed, negative values included.
    EXPECT_EQ(Log(), "Traceroute to 10.9.0.4[10.9.0.4]\r\nMax hops = " + std::to_string(GetParam()) + "\r\n");
    EXPECT_TRUE(net.sent.empty());
    EXPECT_EQ(net.opened, 1);
    EXPECT_EQ(net.closed, 1);
}

// The last value is the smallest 32-bit int. It is written as a subtraction because 2147483648
// does not fit an int before the minus sign is applied.
INSTANTIATE_TEST_SUITE_P(Cases, TraceMaxHopsTest, ::testing::Values(0, -1, -2147483647 - 1));

TEST_F(TraceTest, HopNumbersGoPast255WhileTheTtlWraps) {
    // The service refuses to send TTL 0 (hop 256), which shows as that hop's failure.
    net.answer = [](const FakeNet::Sent& s) {
        return s.ttl == 0 ? FakeNet::Silence(ERROR_INVALID_PARAMETER) : FakeNet::Silence();
    };
    // 257 is the smallest maximum that shows the whole wrap: hop 256 goes out with TTL 0 and hop
    // 257 with TTL 1.
    TraceRoute("10.9.0.4", 257);
    ASSERT_EQ(net.sent.size(), 257u);
    // The index is the hop number minus one, so sent[254] belongs to hop 255, the last one whose
    // number fits the one-byte TTL.
    EXPECT_EQ(net.sent[254].ttl, 255);
    EXPECT_EQ(net.sent[255].ttl, 0);
    EXPECT_EQ(net.sent[256].ttl, 1);
    // The leading line break ties the match to the start of a line. Error 87 is
    // ERROR_INVALID_PARAMETER in decimal.
    EXPECT_NE(Log().find("\r\n255. * * * [ERR: 11010]\r\n256. * * * [ERR: 87]\r\n257. * * * [ERR: 11010]\r\n"),
              std::string::npos);
}

TEST_F(TraceTest, NoIcmpHandleEndsAfterTheHeadings) {
    // The headings are printed before the handle is requested, so they stay in the log. 0x5 is
    // ERROR_ACCESS_DENIED.
    net.createOk = false;
    TraceRoute("10.9.0.4", 40);
    EXPECT_EQ(Log(), "Traceroute to 10.9.0.4[10.9.0.4]\r\nMax hops = 40\r\nE: IcmpCreateFile C: 0x5\r\n");
    EXPECT_TRUE(net.sent.empty());
}

TEST_F(TraceTest, UnresolvedHostEndsBeforeAnyOtherLine) {
    // The name is not in net.names, so the lookup fails. It comes before the handle is opened,
    // which leaves nothing to close.
    TraceRoute("nowhere", 40);
    EXPECT_EQ(Log(), "Failed to resolve nowhere\r\n");
    EXPECT_EQ(net.opened, 0);
}

TEST_F(TraceTest, FailedCloseIsNotReported) {
    net.closeOk = false;
    // A maximum of 0 keeps hop lines out of the log, so a report about the close would stand out.
    // The close is still attempted once.
    TraceRoute("10.9.0.4", 0);
    EXPECT_EQ(Log(), "Traceroute to 10.9.0.4[10.9.0.4]\r\nMax hops = 0\r\n");
    EXPECT_EQ(net.closed, 1);
}

}  // namespace
}  // namespace kalvora::testing

// Matching ICMP answers to our request: raw packets (every ICMP message of the host), datagram
// replies and error-queue entries, over hand-built packets.
#include "host/net/icmp_parse.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <time.h>
#include <linux/errqueue.h>

#include <cstring>
#include <vector>

#include "host/api/iphelper.h"
#include "tests/support/ipv4.h"

namespace kalvora::net::icmp {
namespace {

using kalvora::testing::Ip;

// Builds IPv4 and ICMP packets by hand and checks which ones count as the answer to a probe, and
// with what sender, status, TTL and data. IpPacket wraps an ICMP message, EchoReply turns a
// request into its answer, and ErrorMessage quotes a request inside an error. MatchRaw takes the
// whole IP packet, MatchDatagram a bare ICMP message with the TTL beside it, and MatchQueued an
// error record with the request it concerns. StatusOf and Checksum are also checked on their own.
const uint32_t kUs = Ip(10, 0, 0, 1);
const uint32_t kServer = Ip(10, 0, 3, 2);
const uint32_t kRouter = Ip(10, 0, 1, 2);
const std::vector<uint8_t> kData(64, 0xaa);

// The addresses are copied as they lie in memory, so callers pass them in network byte order.
std::vector<uint8_t> IpPacket(uint32_t from, uint32_t to, uint8_t ttl, const std::vector<uint8_t>& icmp) {
    std::vector<uint8_t> p(20);
    // Version 4 and a header of 5 words, which is the 20 bytes allocated above.
    p[0] = 0x45;
    // For 64 data bytes this is 20 + 8 + 64 = 92, stored high byte first as 00 5c.
    uint16_t total = static_cast<uint16_t>(20 + icmp.size());
    p[2] = static_cast<uint8_t>(total >> 8);
    p[3] = static_cast<uint8_t>(total);
    p[8] = ttl;
    p[9] = IPPROTO_ICMP;
    std::memcpy(&p[12], &from, 4);
    std::memcpy(&p[16], &to, 4);
    // Taken while bytes 10 and 11 are still zero, after the other header fields are set and before
    // the payload is appended, because the IP checksum covers the header only.
    uint16_t sum = Checksum(p);
    p[10] = static_cast<uint8_t>(sum >> 8);
    p[11] = static_cast<uint8_t>(sum);
    p.insert(p.end(), icmp.begin(), icmp.end());
    return p;
}

std::vector<uint8_t> EchoReply(uint16_t id, uint16_t seq, const std::vector<uint8_t>& data) {
    auto m = EchoRequest(id, seq, data);
    m[0] = 0;  // reply
    // The request's checksum no longer fits the changed type, and the field must be zero while the
    // new one is computed.
    m[2] = m[3] = 0;
    uint16_t sum = Checksum(m);
    m[2] = static_cast<uint8_t>(sum >> 8);
    m[3] = static_cast<uint8_t>(sum);
    return m;
}

// A router's error quoting our request's IP header and the first 8 bytes of its ICMP message.
std::vector<uint8_t> ErrorMessage(uint8_t type, uint8_t code, uint16_t id, uint16_t seq, uint32_t dst) {
    auto request = EchoRequest(id, seq, kData);
    // Those 8 bytes are type, code, checksum, identifier and sequence, just enough to recognise
    // the request. The quoted packet is 28 bytes long, so the whole error has 36.
    auto quoted = IpPacket(kUs, dst, 1, std::vector<uint8_t>(request.begin(), request.begin() + 8));
    // Zero fill leaves the checksum field ready for the sum and bytes 4 to 7 unused.
    std::vector<uint8_t> m(8 + quoted.size(), 0);
    m[0] = type;
    m[1] = code;
    std::copy(quoted.begin(), quoted.end(), m.begin() + 8);
    uint16_t sum = Checksum(m);
    m[2] = static_cast<uint8_t>(sum >> 8);
    m[3] = static_cast<uint8_t>(sum);
    return m;
}

// The from and status fields are compared only when matches is true, so rows that must be ignored
// hold zeros there.
struct RawCase {
    const char* name;
    std::vector<uint8_t> packet;
    bool matches;
    uint32_t from;
    ULONG status;
};

TEST(MatchRaw, CountsOnlyAnswersToOurRequest) {
    const Probe probe{kServer, 0x1234, 7, kData};
    auto ours = IpPacket(kServer, kUs, 61, EchoReply(0x1234, 7, kData));
    auto badSum = ours;
    // Index 30 is the third data byte, after 20 bytes of IP and 8 of ICMP header. The checksum is
    // left as it was and so no longer holds.
    badSum[30] ^= 1;
    auto padded = ours;
    padded.insert(padded.end(), 6, 0);  // link padding after the IP total length
    auto truncated = ours;
    // Keeps the IP header and 4 ICMP bytes while the total length field still says 92.
    truncated.resize(24);
    auto notV4 = ours;
    // Only the version nibble changes, to 6; the header length stays 5 words.
    notV4[0] = 0x65;
    auto hugeHeader = ours;
    // A header length of 15 words claims 60 bytes, more than the 50 that remain.
    hugeHeader[0] = 0x4f;
    hugeHeader.resize(50);
    std::vector<uint8_t> otherData(64, 0xab);
    const RawCase cases[] = {
        {"our reply", ours, true, kServer, IP_SUCCESS},
        {"our reply with link padding", padded, true, kServer, IP_SUCCESS},
        {"another process's identifier", IpPacket(kServer, kUs, 61, EchoReply(0x4321, 7, kData)), false, 0, 0},
        {"an earlier sequence", IpPacket(kServer, kUs, 61, EchoReply(0x1234, 6, kData)), false, 0, 0},
        {"same identifier, other data", IpPacket(kServer, kUs, 61, EchoReply(0x1234, 7, otherData)), false, 0, 0},
        {"bad checksum", badSum, false, 0, 0},
        {"truncated", truncated, false, 0, 0},
        {"not IPv4", notV4, false, 0, 0},
        {"header longer than packet", hugeHeader, false, 0, 0},
        {"TTL expired for our request", IpPacket(kRouter, kUs, 63, ErrorMessage(11, 0, 0x1234, 7, kServer)), true,
         kRouter, IP_TTL_EXPIRED_TRANSIT},
        {"host unreachable for our request", IpPacket(kRouter, kUs, 63, ErrorMessage(3, 1, 0x1234, 7, kServer)), true,
         kRouter, IP_DEST_HOST_UNREACHABLE},
        {"net unreachable for our request", IpPacket(kRouter, kUs, 63, ErrorMessage(3, 0, 0x1234, 7, kServer)), true,
         kRouter, IP_DEST_NET_UNREACHABLE},
        {"TTL expired for another process", IpPacket(kRouter, kUs, 63, ErrorMessage(11, 0, 0x9999, 7, kServer)), false,
         0, 0},
        {"TTL expired for another destination",
         IpPacket(kRouter, kUs, 63, ErrorMessage(11, 0, 0x1234, 7, Ip(10, 9, 9, 9))), false, 0, 0},
        {"an echo request (not an answer)", IpPacket(kServer, kUs, 61, EchoRequest(0x1234, 7, kData)), false, 0, 0},
    };
    for (const auto& c : cases) {
        auto answer = MatchRaw(c.packet, probe);
        ASSERT_EQ(answer.has_value(), c.matches) << c.name;
        // Rows that expect no match end here, before the optional is read.
        if (!answer) continue;
        EXPECT_EQ(answer->from, c.from) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
        if (c.status == IP_SUCCESS) {
            // 61 is the TTL given to IpPacket for the replies, so it must come from the outer IP
            // header.
            EXPECT_EQ(answer->ttl, 61) << c.name;
            EXPECT_EQ(answer->data.size(), 64u) << c.name;
        } else {
            EXPECT_TRUE(answer->data.empty()) << c.name;
        }
    }
}

TEST(MatchRaw, AnErrorQuotingTooLittleIsIgnored) {
    const Probe probe{kServer, 0x1234, 7, kData};
    auto error = ErrorMessage(11, 0, 0x1234, 7, kServer);
    error.resize(error.size() - 4);  // only 4 bytes of our ICMP header quoted
    uint16_t sum;
    // The shortened error gets a valid checksum again, so the short quote is what's left to refuse
    // it for. The identifier and sequence sit in bytes 4 to 7 of the quoted message, which were
    // cut off.
    error[2] = error[3] = 0;
    sum = Checksum(error);
    error[2] = static_cast<uint8_t>(sum >> 8);
    error[3] = static_cast<uint8_t>(sum);
    EXPECT_FALSE(MatchRaw(IpPacket(kRouter, kUs, 63, error), probe));
}

TEST(MatchDatagram, MatchesTheSequence) {
    // The probe's identifier is 0 and the reply's 555, yet they must match: on this path the
    // identifier isn't compared.
    const Probe probe{kServer, 0, 9, kData};
    auto reply = EchoReply(555, 9, kData);  // the kernel chose the identifier
    auto answer = MatchDatagram(reply, 60, probe);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, static_cast<ULONG>(IP_SUCCESS));
    EXPECT_EQ(answer->ttl, 60);
    EXPECT_EQ(answer->data.size(), 64u);
    EXPECT_FALSE(MatchDatagram(EchoReply(555, 8, kData), 60, probe)) << "late reply to an earlier request";
    // One byte short of an ICMP header.
    EXPECT_FALSE(MatchDatagram(std::vector<uint8_t>(7), 60, probe));
}

TEST(MatchQueued, RoutersErrorsForOurSequence) {
    const Probe probe{kServer, 0, 9, kData};
    sock_extended_err e{};
    e.ee_origin = SO_EE_ORIGIN_ICMP;
    e.ee_type = 11;
    e.ee_code = 0;
    auto request = EchoRequest(555, 9, kData);
    auto answer = MatchQueued(e, kRouter, request, probe);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->from, kRouter);
    EXPECT_EQ(answer->status, static_cast<ULONG>(IP_TTL_EXPIRED_TRANSIT));
    EXPECT_FALSE(MatchQueued(e, kRouter, EchoRequest(555, 8, kData), probe));
    // Seven bytes cut the sequence number in half, so it can't be compared.
    EXPECT_FALSE(MatchQueued(e, kRouter, std::vector<uint8_t>(request.begin(), request.begin() + 7), probe));
    e.ee_origin = SO_EE_ORIGIN_LOCAL;
    EXPECT_FALSE(MatchQueued(e, kRouter, request, probe)) << "a local error is no answer";
    // Restored so that only type and code differ from the accepted case above.
    e.ee_origin = SO_EE_ORIGIN_ICMP;
    e.ee_type = 3;
    e.ee_code = 3;
    EXPECT_EQ(MatchQueued(e, kRouter, request, probe)->status, static_cast<ULONG>(IP_DEST_PORT_UNREACHABLE));
}

// Codes without a status of their own fall back to a broader one: 3/13 reads as host unreachable,
// and type 5, a redirect, as a general failure.
TEST(StatusOf, IcmpTypesAndCodes) {
    struct {
        uint8_t type, code;
        ULONG status;
    } cases[] = {
        {0, 0, IP_SUCCESS},
        {11, 0, IP_TTL_EXPIRED_TRANSIT},
        {11, 1, IP_TTL_EXPIRED_REASSEM},
        {3, 0, IP_DEST_NET_UNREACHABLE},
        {3, 1, IP_DEST_HOST_UNREACHABLE},
        {3, 2, IP_DEST_PROT_UNREACHABLE},
        {3, 3, IP_DEST_PORT_UNREACHABLE},
        {3, 4, IP_PACKET_TOO_BIG},
        {3, 13, IP_DEST_HOST_UNREACHABLE},
        {12, 0, IP_PARAM_PROBLEM},
        {4, 0, IP_SOURCE_QUENCH},
        {5, 0, IP_GENERAL_FAILURE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusOf(c.type, c.code), c.status) << int(c.type) << "/" << int(c.code);
}

TEST(Checksum, KnownValueAndSelfCheck) {
    const std::vector<uint8_t> header = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                         0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    // The words add up to 0x2479c; folding the carry gives 0x479e, whose complement is 0xb861.
    EXPECT_EQ(Checksum(header), 0xb861);
    auto request = EchoRequest(1, 2, std::vector<uint8_t>{1, 2, 3});  // odd length
    // A message that already holds its checksum sums to 0. With 8 + 3 = 11 bytes the last one has
    // no partner and counts as the high half of a word.
    EXPECT_EQ(Checksum(request), 0);
}

}  // namespace
}  // namespace kalvora::net::icmp

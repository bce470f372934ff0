#include "host/net/icmp_parse.h"

#include <netinet/in.h>
#include <time.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/api/iphelper.h"

namespace kalvora::net::icmp {
namespace {

constexpr size_t kIcmpHeader = 8;
constexpr size_t kMinIpHeader = 20;

uint16_t Be16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
uint32_t Raw32(std::span<const uint8_t> b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The IPv4 header's length, or 0 when the bytes are no IPv4 header that fits.
size_t IpHeaderLength(std::span<const uint8_t> packet) {
    if (packet.size() < kMinIpHeader || (packet[0] >> 4) != 4) return 0;
    size_t length = static_cast<size_t>(packet[0] & 0x0f) * 4;
    if (length < kMinIpHeader || length > packet.size()) return 0;
    return length;
}

bool IsError(uint8_t type) {
    return type == kDestUnreachable || type == kTimeExceeded || type == kParameterProblem || type == kSourceQuench;
}

}  // namespace

ULONG StatusOf(uint8_t type, uint8_t code) {
    switch (type) {
    case kEchoReply: return IP_SUCCESS;
    case kTimeExceeded: return code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case kDestUnreachable:
        switch (code) {
        case 0:
        case 6:
        case 9:
        case 11: return IP_DEST_NET_UNREACHABLE;
        case 2: return IP_DEST_PROT_UNREACHABLE;
        case 3: return IP_DEST_PORT_UNREACHABLE;
        case 4: return IP_PACKET_TOO_BIG;
        case 5: return IP_BAD_ROUTE;
        default: return IP_DEST_HOST_UNREACHABLE;  // 1, 7, 8, 10, 12, 13, 14, 15
        }
    case kParameterProblem: return IP_PARAM_PROBLEM;
    case kSourceQuench: return IP_SOURCE_QUENCH;
    default: return IP_GENERAL_FAILURE;
    }
}

uint16_t Checksum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (i < bytes.size()) sum += static_cast<uint32_t>(bytes[i] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> EchoRequest(uint16_t id, uint16_t sequence, std::span<const uint8_t> data) {
    std::vector<uint8_t> packet(kIcmpHeader + data.size());
    packet[0] = kEchoRequest;
    packet[4] = static_cast<uint8_t>(id >> 8);
    packet[5] = static_cast<uint8_t>(id);
    packet[6] = static_cast<uint8_t>(sequence >> 8);
    packet[7] = static_cast<uint8_t>(sequence);
    std::copy(data.begin(), data.end(), packet.begin() + kIcmpHeader);
    uint16_t sum = Checksum(packet);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
    return packet;
}

std::optional<Answer> MatchRaw(std::span<const uint8_t> packet, const Probe& probe) {
    size_t ip = IpHeaderLength(packet);
    if (ip == 0 || packet[9] != IPPROTO_ICMP) return std::nullopt;
    // The total length bounds the message: anything after it is padding of the link.
    size_t total = Be16(packet, 2);
    if (total < ip || total > packet.size()) return std::nullopt;
    auto message = packet.subspan(ip, total - ip);
    if (message.size() < kIcmpHeader || Checksum(message) != 0) return std::nullopt;
    uint8_t type = message[0];
    uint32_t source = Raw32(packet, 12);
    uint8_t ttl = packet[8];
    if (type == kEchoReply) {
        if (Be16(message, 4) != probe.id || Be16(message, 6) != probe.sequence) return std::nullopt;
        auto data = message.subspan(kIcmpHeader);
        // Another process may use the same identifier: the echoed data must be ours too.
        if (!std::equal(data.begin(), data.end(), probe.data.begin(), probe.data.end())) return std::nullopt;
        return Answer{source, IP_SUCCESS, ttl, data};
    }
    if (!IsError(type)) return std::nullopt;
    // The error quotes the IP header of our request and at least 8 bytes of its ICMP header.
    auto quoted = message.subspan(kIcmpHeader);
    size_t inner = IpHeaderLength(quoted);
    if (inner == 0 || quoted.size() < inner + kIcmpHeader) return std::nullopt;
    if (quoted[9] != IPPROTO_ICMP || Raw32(quoted, 16) != probe.destination) return std::nullopt;
    auto request = quoted.subspan(inner);
    if (request[0] != kEchoRequest || Be16(request, 4) != probe.id || Be16(request, 6) != probe.sequence)
        return std::nullopt;
    return Answer{source, StatusOf(type, message[1]), ttl, {}};
}

std::optional<Answer> MatchDatagram(std::span<const uint8_t> message, uint8_t ttl, const Probe& probe) {
    if (message.size() < kIcmpHeader || message[0] != kEchoReply) return std::nullopt;
    if (Be16(message, 6) != probe.sequence) return std::nullopt;  // a late answer to an earlier request
    // The sender's address comes with the datagram; the caller fills it in.
    return Answer{probe.destination, IP_SUCCESS, ttl, message.subspan(kIcmpHeader)};
}

std::optional<Answer> MatchQueued(const sock_extended_err& error, uint32_t offender, std::span<const uint8_t> payload,
                                  const Probe& probe) {
    // Local errors (a full send queue, a packet too big for the route) are no answer of the network.
    if (error.ee_origin != SO_EE_ORIGIN_ICMP) return std::nullopt;
    if (!IsError(error.ee_type)) return std::nullopt;
    if (payload.size() < kIcmpHeader || payload[0] != kEchoRequest || Be16(payload, 6) != probe.sequence)
        return std::nullopt;
    return Answer{offender, StatusOf(error.ee_type, error.ee_code), 0, {}};
}

}  // namespace kalvora::net::icmp

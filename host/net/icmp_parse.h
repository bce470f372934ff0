// Matching ICMP answers to our echo request: pure functions over the bytes a socket gave us,
// bounds-checked (and fuzzed). host/net/icmp.h has the sockets.
//
// Two kinds of socket, tried in this order:
// - an ICMP datagram socket (SOCK_DGRAM, IPPROTO_ICMP): unprivileged where the process's group
//   is inside net.ipv4.ping_group_range. The kernel sets the identifier and hands us only the
//   answers to our own requests; routers' errors come through the error queue (IP_RECVERR).
// - a raw ICMP socket (needs CAP_NET_RAW): it sees every ICMP message the host receives, so an
//   answer counts only when identifier, sequence (and for a reply the echoed data) are ours;
//   routers' errors are matched by the request they quote.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/api/types.h"

struct sock_extended_err;

namespace kalvora::net::icmp {

// ICMP message types (RFC 792) that the probes send or read.
inline constexpr uint8_t kEchoReply = 0;
inline constexpr uint8_t kDestUnreachable = 3;
inline constexpr uint8_t kSourceQuench = 4;
inline constexpr uint8_t kEchoRequest = 8;
inline constexpr uint8_t kTimeExceeded = 11;
inline constexpr uint8_t kParameterProblem = 12;

// What identifies our request among all ICMP traffic.
struct Probe {
    uint32_t destination = 0;       // network byte order
    uint16_t id = 0;                // host order; unused on datagram sockets (the kernel filters)
    uint16_t sequence = 0;          // host order
    std::span<const uint8_t> data;  // the request's data, compared with a raw reply's
};

// An answer that belongs to the probe. data points into the bytes given to the matcher.
struct Answer {
    uint32_t from = 0;              // network byte order
    ULONG status = 0;               // IP_SUCCESS or the IP status of the router's error
    uint8_t ttl = 0;                // TTL of the packet that carried it (0 when unknown)
    std::span<const uint8_t> data;  // echoed data of a reply; empty for an error
};

// IP status for an ICMP error type and code (IP_GENERAL_FAILURE for ones that are no answer).
ULONG StatusOf(uint8_t type, uint8_t code);
// The Internet checksum.
uint16_t Checksum(std::span<const uint8_t> bytes);
// An echo request: type 8, code 0, checksum, identifier and sequence (host order in), data.
std::vector<uint8_t> EchoRequest(uint16_t id, uint16_t sequence, std::span<const uint8_t> data);

// A whole IPv4 packet as a raw socket receives it.
std::optional<Answer> MatchRaw(std::span<const uint8_t> packet, const Probe& probe);
// An ICMP message as a datagram socket receives it (no IP header); ttl from IP_TTL ancillary data.
std::optional<Answer> MatchDatagram(std::span<const uint8_t> message, uint8_t ttl, const Probe& probe);
// An error-queue entry of a datagram socket: the extended error, the offender's address (0 when
// the kernel gave none) and the payload, which starts with our own request's ICMP header.
std::optional<Answer> MatchQueued(const sock_extended_err& error, uint32_t offender, std::span<const uint8_t> payload,
                                  const Probe& probe);

}  // namespace kalvora::net::icmp

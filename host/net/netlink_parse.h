// rtnetlink dump answers: the walker and the message parsers are pure functions over bytes the
// kernel sent, bounds-checked (a short or lying length ends the walk as an error, never a read
// past the datagram) and fuzzed. host/net/netlink.h has the socket.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kalvora::net::netlink {

struct Link {
    uint32_t index = 0;
    std::string name;
    uint32_t flags = 0;  // IFF_*
    uint16_t type = 0;   // ARPHRD_*
    std::vector<uint8_t> hardware;
};

struct Address {
    uint32_t index = 0;
    uint32_t address = 0;  // IFA_LOCAL (else IFA_ADDRESS), network byte order
    uint8_t prefix = 0;
    uint32_t flags = 0;  // IFA_F_*
    bool haveCache = false;
    uint32_t preferred = 0;  // seconds left, 0xffffffff for ever
    uint32_t valid = 0;      // seconds left, 0xffffffff for ever
    uint32_t created = 0;    // hundredths of a second since boot
    uint32_t updated = 0;    // hundredths of a second since boot
};

// One next hop of a route: a multipath route gives one Route per hop.
struct Route {
    uint32_t table = 0;
    uint32_t dst = 0;  // network byte order
    uint8_t dstLen = 0;
    uint32_t gateway = 0;  // network byte order, 0 for none
    uint32_t oif = 0;
    uint32_t priority = 0;
    uint8_t protocol = 0;  // RTPROT_*
    uint8_t type = 0;      // RTN_*
    uint8_t scope = 0;
};

enum class Step { More, Done, Error };

// Walks the datagrams of one dump answer. Messages of another sequence number are skipped.
class DumpWalker {
public:
    using Visitor = std::function<void(uint16_t type, std::span<const uint8_t> payload)>;

    explicit DumpWalker(uint32_t sequence) : sequence_(sequence) {}

    // Visits each data message of the datagram. Done after NLMSG_DONE; Error after NLMSG_ERROR
    // (error() says which errno) or a malformed message (error() is EBADMSG).
    Step Feed(std::span<const uint8_t> datagram, const Visitor& visit);
    int error() const { return error_; }
    // The kernel flagged that the tables changed while it dumped them.
    bool interrupted() const { return interrupted_; }

private:
    uint32_t sequence_;
    int error_ = 0;
    bool interrupted_ = false;
};

// Payload parsers of RTM_NEWLINK, RTM_NEWADDR and RTM_NEWROUTE (the bytes after the nlmsghdr).
// False when the payload is malformed or not IPv4 (addresses, routes).
bool ParseLink(std::span<const uint8_t> payload, Link& link);
bool ParseAddress(std::span<const uint8_t> payload, Address& address);
bool ParseRoute(std::span<const uint8_t> payload, std::vector<Route>& routes);

// The fixed header of an RTM_NEWROUTE payload, read without its attributes, so that a dump can
// skip the routes it has no use for. False when the payload is too short or not IPv4.
struct RouteSummary {
    uint8_t dstLen = 0;
    uint8_t protocol = 0;  // RTPROT_*
    uint8_t type = 0;      // RTN_*
};
bool ParseRouteSummary(std::span<const uint8_t> payload, RouteSummary& header);

}  // namespace kalvora::net::netlink

/*
 * Turns the bytes of rtnetlink dump answers into plain link, address and route values.
 * DumpWalker::Feed steps through the messages of one datagram and hands the data payloads to a
 * visitor; the Parse functions read such a payload, a fixed header followed by attributes that
 * ForEachAttribute walks. Lengths are checked against the bytes left before a payload is used, and
 * each step moves on by the length rounded up to 4. Only the walker keeps state between calls: the
 * error and the interrupted flag of one dump.
 */
#include "host/net/netlink_parse.h"

#include <sys/socket.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kalvora::net::netlink {
namespace {

// Reads a trivially copyable value at an offset that the caller has checked; the kernel's
// alignment is not relied on.
template <class T>
T Load(std::span<const uint8_t> bytes, size_t offset = 0) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Rounds up to the 4-byte boundary on which netlink messages, attributes and next hops start: 13
// gives 16, 16 stays 16.
constexpr size_t Align(size_t n) {
    return (n + 3) & ~size_t{3};
}

// Calls visit(type, payload) per attribute of an attribute area; false when an attribute's
// length runs past the area or is below the header.
template <class F>
bool ForEachAttribute(std::span<const uint8_t> area, F&& visit) {
    size_t at = 0;
    // at never passes the end of the area, so this unsigned subtraction cannot wrap. Fewer than 4
    // bytes left over end the walk as a success, unlike in Feed.
    while (area.size() - at >= sizeof(rtattr)) {
        auto attr = Load<rtattr>(area, at);
        // The length counts the header too: a smaller one would make the payload size below wrap
        // around, and a zero would leave at where it is forever.
        if (attr.rta_len < sizeof(rtattr) || attr.rta_len > area.size() - at) return false;
        // The mask drops the nested and byte-order flag bits, which share the field with the type
        // and would defeat the comparisons in the visitors.
        visit(static_cast<uint16_t>(attr.rta_type & NLA_TYPE_MASK),
              area.subspan(at + sizeof(rtattr), attr.rta_len - sizeof(rtattr)));
        at = std::min(at + Align(attr.rta_len), area.size());  // the last one may lack its padding
    }
    return true;
}

bool Read32(std::span<const uint8_t> value, uint32_t& out) {
    if (value.size() < 4) return false;
    out = Load<uint32_t>(value);
    return true;
}

}  // namespace

// Meant to be called per datagram while it returns More. Messages in front of a malformed one have
// already reached the visitor when Error comes back.
Step DumpWalker::Feed(std::span<const uint8_t> datagram, const Visitor& visit) {
    size_t at = 0;
    while (datagram.size() - at >= sizeof(nlmsghdr)) {
        auto header = Load<nlmsghdr>(datagram, at);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size() - at) {
            error_ = EBADMSG;
            return Step::Error;
        }
        auto payload = datagram.subspan(at + sizeof(nlmsghdr), header.nlmsg_len - sizeof(nlmsghdr));
        // Moved on before the skips below, since each continue relies on at pointing to the next
        // message. A length of 18 advances by 20.
        at = std::min(at + Align(header.nlmsg_len), datagram.size());  // the last one may lack its padding
        // Checked ahead of the message type, so that the end or error of an earlier request cannot
        // end this dump.
        if (header.nlmsg_seq != sequence_) continue;                   // a late answer to an earlier request
        if (header.nlmsg_flags & NLM_F_DUMP_INTR) interrupted_ = true;
        switch (header.nlmsg_type) {
        case NLMSG_DONE: return Step::Done;
        case NLMSG_ERROR: {
            if (payload.size() < sizeof(int)) {
                error_ = EBADMSG;
                return Step::Error;
            }
            int code = Load<int>(payload);
            if (code == 0) continue;  // an acknowledgement
            // The kernel sends a negative errno; INT_MIN has no positive counterpart and is no
            // errno at all, so it is a malformed answer.
            if (code == INT_MIN)
                error_ = EBADMSG;
            else
                error_ = code < 0 ? -code : code;
            return Step::Error;
        }
        case NLMSG_NOOP: continue;
        default: visit(header.nlmsg_type, payload);
        }
    }
    if (at < datagram.size()) {
        error_ = EBADMSG;  // a tail too short for a header
        return Step::Error;
    }
    return Step::More;
}

bool ParseLink(std::span<const uint8_t> payload, Link& link) {
    if (payload.size() < sizeof(ifinfomsg)) return false;
    auto info = Load<ifinfomsg>(payload);
    // Reset first, so that a reused Link keeps no name or hardware address from an earlier message
    // when this one has none.
    link = Link{};
    if (info.ifi_index <= 0) return false;
    link.index = static_cast<uint32_t>(info.ifi_index);
    link.flags = info.ifi_flags;
    link.type = info.ifi_type;
    return ForEachAttribute(payload.subspan(std::min(Align(sizeof(ifinfomsg)), payload.size())),
                            [&](uint16_t type, std::span<const uint8_t> value) {
                                if (type == IFLA_IFNAME) {
                                    size_t n = 0;
                                    while (n < value.size() && value[n] != 0)
                                        ++n;
                                    link.name.assign(reinterpret_cast<const char*>(value.data()), n);
                                } else if (type == IFLA_ADDRESS) {
                                    link.hardware.assign(value.begin(), value.end());
                                }
                            });
}

bool ParseAddress(std::span<const uint8_t> payload, Address& address) {
    if (payload.size() < sizeof(ifaddrmsg)) return false;
    auto info = Load<ifaddrmsg>(payload);
    if (info.ifa_family != AF_INET || info.ifa_prefixlen > 32) return false;
    address = Address{};
    address.index = info.ifa_index;
    address.prefix = info.ifa_prefixlen;
    // The header has room for 8 flag bits only; IFA_FLAGS below replaces them with the full 32
    // when the kernel sends it.
    address.flags = info.ifa_flags;
    bool haveLocal = false, haveAddress = false;
    uint32_t local = 0, peer = 0;
    bool ok = ForEachAttribute(payload.subspan(std::min(Align(sizeof(ifaddrmsg)), payload.size())),
                               [&](uint16_t type, std::span<const uint8_t> value) {
                                   switch (type) {
                                   // On a point-to-point link IFA_ADDRESS is the far end and
                                   // IFA_LOCAL the interface's own address, so both are kept until
                                   // the choice after the walk.
                                   case IFA_LOCAL: haveLocal = Read32(value, local); break;
                                   case IFA_ADDRESS: haveAddress = Read32(value, peer); break;
                                   case IFA_FLAGS: Read32(value, address.flags); break;
                                   case IFA_CACHEINFO:
                                       if (value.size() >= sizeof(ifa_cacheinfo)) {
                                           auto cache = Load<ifa_cacheinfo>(value);
                                           address.haveCache = true;
                                           address.preferred = cache.ifa_prefered;
                                           address.valid = cache.ifa_valid;
                                           address.created = cache.cstamp;
                                           address.updated = cache.tstamp;
                                       }
                                       break;
                                   default: break;
                                   }
                               });
    if (!ok || !(haveLocal || haveAddress)) return false;
    address.address = haveLocal ? local : peer;
    return true;
}

bool ParseRouteSummary(std::span<const uint8_t> payload, RouteSummary& header) {
    if (payload.size() < sizeof(rtmsg)) return false;
    auto info = Load<rtmsg>(payload);
    if (info.rtm_family != AF_INET) return false;
    header.dstLen = info.rtm_dst_len;
    header.protocol = info.rtm_protocol;
    header.type = info.rtm_type;
    return true;
}

// Appends to routes and leaves what is there, so one vector can collect a whole dump. Table,
// destination, priority and the like are shared by the hops; only oif and gateway differ.
bool ParseRoute(std::span<const uint8_t> payload, std::vector<Route>& routes) {
    if (payload.size() < sizeof(rtmsg)) return false;
    auto info = Load<rtmsg>(payload);
    if (info.rtm_family != AF_INET || info.rtm_dst_len > 32) return false;
    Route base;
    // An 8-bit table number; RTA_TABLE below carries the full one, for tables above 255.
    base.table = info.rtm_table;
    base.dstLen = info.rtm_dst_len;
    base.protocol = info.rtm_protocol;
    base.type = info.rtm_type;
    base.scope = info.rtm_scope;
    std::span<const uint8_t> multipath;
    bool ok = ForEachAttribute(payload.subspan(std::min(Align(sizeof(rtmsg)), payload.size())),
                               [&](uint16_t type, std::span<const uint8_t> value) {
                                   switch (type) {
                                   case RTA_TABLE: Read32(value, base.table); break;
                                   case RTA_DST: Read32(value, base.dst); break;
                                   case RTA_GATEWAY: Read32(value, base.gateway); break;
                                   case RTA_OIF: Read32(value, base.oif); break;
                                   case RTA_PRIORITY: Read32(value, base.priority); break;
                                   // Only noted here: the hops copy base, which is complete only
                                   // after the last attribute.
                                   case RTA_MULTIPATH: multipath = value; break;
                                   default: break;
                                   }
                               });
    if (!ok) return false;
    if (multipath.empty()) {
        routes.push_back(base);
        return true;
    }
    // Each next hop: an rtnexthop header, then its own attributes (RTA_GATEWAY).
    size_t at = 0;
    size_t added = 0;
    // Two hops with a gateway each have a length of 16 (8 for the header, 8 for the attribute), so
    // at goes 0, 16, 32 and the loop ends.
    while (multipath.size() - at >= sizeof(rtnexthop)) {
        auto hop = Load<rtnexthop>(multipath, at);
        if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > multipath.size() - at) return false;
        Route r = base;
        r.oif = hop.rtnh_ifindex > 0 ? static_cast<uint32_t>(hop.rtnh_ifindex) : 0;
        // Cleared so that a hop without its own RTA_GATEWAY reads as having none, and does not
        // take over the route's.
        r.gateway = 0;
        if (!ForEachAttribute(multipath.subspan(at + sizeof(rtnexthop), hop.rtnh_len - sizeof(rtnexthop)),
                              [&](uint16_t type, std::span<const uint8_t> value) {
                                  if (type == RTA_GATEWAY) Read32(value, r.gateway);
                              }))
            return false;
        routes.push_back(r);
        ++added;
        at = std::min(at + Align(hop.rtnh_len), multipath.size());
    }
    if (added == 0) routes.push_back(base);
    return true;
}

}  // namespace kalvora::net::netlink

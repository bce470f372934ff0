/*
 * Asks the kernel for links, IPv4 addresses and IPv4 routes and returns them as vectors. The three
 * list methods each give Dump a visitor that parses one message at a time into the result, while
 * Dump sends the request, receives the datagrams and feeds them to a DumpWalker. When a dump was
 * interrupted and is about to run again, the visitor gets message type 0 and must clear what it
 * gathered. Each request takes a new sequence number from the socket, so one Socket can run
 * several dumps in turn. Errors come back as errno values.
 */
#include "host/net/netlink.h"

#include <sys/socket.h>
#include <unistd.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#ifndef NETLINK_GET_STRICT_CHK
#define NETLINK_GET_STRICT_CHK 12
#endif

namespace kalvora::net::netlink {

// owned closes the descriptor on each early return; ownership moves into the Socket once bind has
// succeeded.
std::expected<Socket, int> Socket::Open() {
    kernel::UniqueFd owned(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!owned) return std::unexpected(errno);
    const int fd = owned.Get();
    int one = 1;
    // Lets the kernel filter a route dump by table; older kernels ignore the request.
    (void)::setsockopt(fd, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &one, sizeof one);
    int bytes = 1 << 20;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    // nl_pid stays 0, which lets the kernel choose a port id, so several of these sockets can be
    // open in one process.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return std::unexpected(errno);
    return Socket(std::move(owned));
}

std::expected<void, int> Socket::Dump(uint16_t type, uint8_t family, uint8_t routeTable,
                                      const DumpWalker::Visitor& visit) {
    // Each message is a family-specific header; rtmsg is the largest of the three used here.
    struct {
        nlmsghdr header;
        union {
            ifinfomsg link;
            ifaddrmsg addr;
            rtmsg route;
        } body;
        rtattr extAttr;  // links: which parts of each link to leave out
        uint32_t extMask;
    } request{};
    std::vector<uint8_t> buffer(64 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Clears what the last attempt left in the struct; under strict checking the kernel can
        // reject a request whose unused header fields are not zero.
        std::memset(&request, 0, sizeof request);
        request.header.nlmsg_type = type;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = ++sequence_;
        switch (type) {
        case RTM_GETLINK:
            // Only names and addresses are read: the counters, which cost the kernel more
            // than the rest of a link over thousands of links, are left out.
            static_assert(offsetof(decltype(request), extAttr) == NLMSG_LENGTH(sizeof(ifinfomsg)));
            // The length covers the attribute too: 32 bytes of header and ifinfomsg plus 8 of
            // attribute make 40. Without it the kernel would not see the filter.
            request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_LENGTH(sizeof(uint32_t));
            request.body.link.ifi_family = family;
            request.extAttr.rta_type = IFLA_EXT_MASK;
            request.extAttr.rta_len = RTA_LENGTH(sizeof(uint32_t));
            request.extMask = RTEXT_FILTER_SKIP_STATS;
            break;
        case RTM_GETADDR:
            request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
            request.body.addr.ifa_family = family;
            break;
        default:
            request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
            request.body.route.rtm_family = family;
            // Table 0 asks for the routes of all tables.
            request.body.route.rtm_table = routeTable;
            break;
        }
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd_.Get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                     sizeof kernel) < 0)
            return std::unexpected(errno);
        DumpWalker walker(sequence_);
        Step step = Step::More;
        while (step == Step::More) {
            iovec iov{buffer.data(), buffer.size()};
            msghdr msg{};
            sockaddr_nl from{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            ssize_t n = ::recvmsg(fd_.Get(), &msg, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno);
            }
            // A datagram larger than the 64 KiB buffer has lost its tail, so the dump fails rather
            // than return a partial list.
            if (msg.msg_flags & MSG_TRUNC) return std::unexpected(EMSGSIZE);
            if (from.nl_pid != 0) continue;  // not from the kernel
            step = walker.Feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), visit);
        }
        if (step == Step::Error) return std::unexpected(walker.error());
        // Attempts run from 0 to 3: three interrupted dumps are repeated, and the fourth is
        // accepted even if interrupted, so a busy table cannot keep the caller here for ever.
        if (!walker.interrupted() || attempt == 3) return {};
        // The tables changed during the dump: type 0 tells the visitor to forget what it
        // collected, and the dump runs again.
        visit(0, {});
    }
    return {};
}

std::expected<std::vector<Link>, int> Socket::Links() {
    std::vector<Link> links;
    auto done = Dump(RTM_GETLINK, AF_UNSPEC, [&](uint16_t type, std::span<const uint8_t> payload) {
        if (type == 0) return links.clear();
        Link link;
        if (type == RTM_NEWLINK && ParseLink(payload, link)) links.push_back(std::move(link));
    });
    if (!done) return std::unexpected(done.error());
    return links;
}

// Addresses stay in dump order, which CollectAdapters preserves within each link.
std::expected<std::vector<Address>, int> Socket::Ipv4Addresses() {
    std::vector<Address> addresses;
    auto done = Dump(RTM_GETADDR, AF_INET, [&](uint16_t type, std::span<const uint8_t> payload) {
        if (type == 0) return addresses.clear();
        Address address;
        if (type == RTM_NEWADDR && ParseAddress(payload, address)) addresses.push_back(address);
    });
    if (!done) return std::unexpected(done.error());
    return addresses;
}

std::expected<std::vector<Route>, int> Socket::Ipv4Routes(uint32_t table,
                                                          const std::function<bool(const RouteSummary&)>& keep) {
    std::vector<Route> routes;
    std::vector<Route> one;
    // The header's table field has 8 bits: 254 is passed on, while 1000 becomes 0, which asks for
    // all tables and leaves the choice to the r.table check below.
    const uint8_t filter = table <= 255 ? static_cast<uint8_t>(table) : 0;
    auto done = Dump(RTM_GETROUTE, AF_INET, filter, [&](uint16_t type, std::span<const uint8_t> payload) {
        if (type == 0) return routes.clear();
        if (type != RTM_NEWROUTE) return;
        // The header alone decides first, so a rejected route costs no full parse.
        if (keep) {
            RouteSummary header;
            if (!ParseRouteSummary(payload, header) || !keep(header)) return;
        }
        one.clear();
        if (!ParseRoute(payload, one)) return;
        for (const Route& r : one)
            if (r.table == table) routes.push_back(r);
    });
    if (!done) return std::unexpected(done.error());
    return routes;
}

}  // namespace kalvora::net::netlink

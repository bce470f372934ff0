// The rtnetlink walk and message parsers over hand-built kernel messages, and the turning of
// links, addresses and routes into adapters and route rows.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "host/net/linux.h"
#include "host/net/netlink_parse.h"
#include "tests/support/ipv4.h"

namespace kalvora::net::netlink {
namespace {

using kalvora::testing::Ip;

// Builds messages the way the kernel lays them out.
class Message {
public:
    // The length field of the netlink header stays zero here, because attributes may still follow;
    // bytes() fills it in. The family header comes straight after the netlink header, as in a
    // kernel message. Messages of a dump carry NLM_F_MULTI, so that is the default.
    template <class Header>
    Message(uint16_t type, uint32_t sequence, const Header& header, uint16_t flags = NLM_F_MULTI) {
        nlmsghdr h{};
        h.nlmsg_type = type;
        h.nlmsg_flags = flags;
        h.nlmsg_seq = sequence;
        Append(&h, sizeof h);
        Append(&header, sizeof header);
    }
    // The attribute's length covers its 4-byte header and the data but not the padding, which
    // Append adds separately. The text "lo" with its terminator is 3 bytes, so rta_len is 7 while
    // the attribute takes up 8 bytes. Returns the message itself so that calls can be chained.
    Message& Attr(uint16_t type, const void* data, size_t size) {
        rtattr a{};
        a.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        a.rta_type = type;
        Append(&a, sizeof a);
        Append(data, size);
        return *this;
    }
    Message& Attr32(uint16_t type, uint32_t value) { return Attr(type, &value, 4); }
    // The terminating zero is counted in the attribute, as the kernel does for names.
    Message& AttrText(uint16_t type, const std::string& text) { return Attr(type, text.c_str(), text.size() + 1); }
    // The complete datagram form, as DumpWalker::Feed takes it. The length is patched into a copy,
    // so the builder itself is left unchanged and can still grow.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out = bytes_;
        uint32_t length = static_cast<uint32_t>(out.size());
        // nlmsg_len is the first field of nlmsghdr, hence offset 0. The total includes the padding
        // of the last attribute.
        std::memcpy(out.data(), &length, 4);
        return out;
    }
    // The message without its 16-byte netlink header, starting at the family header. This is the
    // form the Parse functions take, and it needs no patched length.
    std::vector<uint8_t> payload() const {
        return std::vector<uint8_t>(bytes_.begin() + sizeof(nlmsghdr), bytes_.end());
    }

private:
    // Pads after every piece, so that the next header or attribute starts on a 4-byte boundary as
    // netlink requires. The padding is zeroes and is in no attribute's own length.
    void Append(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
        while (bytes_.size() % 4)
            bytes_.push_back(0);
    }
    std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The end of a dump: a message whose payload is a status of 0.
std::vector<uint8_t> Done(uint32_t sequence) {
    return Message(NLMSG_DONE, sequence, int{0}).bytes();
}

// The code is passed as it stands in the message: the kernel sends a negated errno, and 0 is an
// acknowledgement.
std::vector<uint8_t> Error(uint32_t sequence, int code) {
    nlmsgerr e{};
    e.error = code;
    return Message(NLMSG_ERROR, sequence, e).bytes();
}

std::vector<uint8_t> LinkMessage(uint32_t sequence, int index, const std::string& name, unsigned flags = IFF_UP) {
    ifinfomsg info{};
    info.ifi_index = index;
    info.ifi_type = ARPHRD_ETHER;
    info.ifi_flags = flags;
    // The index becomes the last byte, so links in one datagram have different addresses. The
    // leading 0x02 marks a locally administered address.
    const uint8_t mac[6] = {0x02, 0x0a, 0, 0, 0, static_cast<uint8_t>(index)};
    return Message(RTM_NEWLINK, sequence, info).AttrText(IFLA_IFNAME, name).Attr(IFLA_ADDRESS, mac, 6).bytes();
}

// One datagram and what a single Feed should give: the returned step, the number of messages
// handed to the callback, and the walker's error() afterwards.
struct WalkCase {
    const char* name;
    std::vector<uint8_t> datagram;
    Step step;
    int visited;
    int error;
};

TEST(DumpWalker, WalksUntilDoneAndRejectsMalformedMessages) {
    auto twoLinks = Join({LinkMessage(7, 1, "lo"), LinkMessage(7, 2, "east")});
    // Losing 3 bytes leaves the second header intact, but it now claims 56 bytes where 53 remain.
    // The first link is still visited before the walk fails.
    auto cutShort = twoLinks;
    cutShort.resize(cutShort.size() - 3);
    auto lying = LinkMessage(7, 1, "lo");
    // The message is really 52 bytes long, so a declared 4096 reaches far past the end of the
    // datagram.
    uint32_t huge = 4096;
    std::memcpy(lying.data(), &huge, 4);
    auto tiny = LinkMessage(7, 1, "lo");
    // A netlink header alone takes 16 bytes. A length of 8 cannot even cover it, and stepping by
    // such lengths would put the walk inside a header.
    uint32_t small = 8;
    std::memcpy(tiny.data(), &small, 4);
    // A last message without its padding, of a sequence that is skipped (found by fuzzing).
    auto unpadded = Message(NLMSG_NOOP, 6, uint8_t{1}).bytes();
    // The 16-byte header and one byte of payload, without the 3 bytes of padding. Rounding 17 up
    // to the next boundary gives 20, beyond the end, so the step to the next message must not run
    // past the datagram even when the message is skipped.
    unpadded.resize(17);
    uint32_t seventeen = 17;
    std::memcpy(unpadded.data(), &seventeen, 4);
    // Running out of data without a done message gives Step::More, also for an empty datagram.
    // Messages of another sequence count for nothing, so Done(6) does not end a walk for sequence
    // 7. Kernel errors come out as a positive errno, malformed data as EBADMSG.
    const WalkCase cases[] = {
        {"unpadded message of another sequence", unpadded, Step::More, 0, 0},
        {"two messages, more to come", twoLinks, Step::More, 2, 0},
        {"messages then done", Join({twoLinks, Done(7)}), Step::Done, 2, 0},
        {"other sequence skipped", Join({LinkMessage(6, 1, "old"), Done(6), LinkMessage(7, 3, "new"), Done(7)}),
         Step::Done, 1, 0},
        {"kernel error", Join({LinkMessage(7, 1, "lo"), Error(7, -EPERM)}), Step::Error, 1, EPERM},
        {"acknowledgement is no error", Join({Error(7, 0), Done(7)}), Step::Done, 0, 0},
        // INT_MIN has no negation (found by fuzzing): a malformed answer.
        {"error code INT_MIN", Join({Error(7, INT_MIN), Done(7)}), Step::Error, 0, EBADMSG},
        {"positive error code", Error(7, EPERM), Step::Error, 0, EPERM},
        {"cut in the middle", cutShort, Step::Error, 1, EBADMSG},
        {"length past the datagram", lying, Step::Error, 0, EBADMSG},
        {"length below the header", tiny, Step::Error, 0, EBADMSG},
        {"empty datagram", {}, Step::More, 0, 0},
    };
    for (const auto& c : cases) {
        // A new walker for each case, so that no error is carried over from the one before.
        DumpWalker walker(7);
        int visited = 0;
        Step step = walker.Feed(c.datagram, [&](uint16_t, std::span<const uint8_t>) { ++visited; });
        EXPECT_EQ(step, c.step) << c.name;
        EXPECT_EQ(visited, c.visited) << c.name;
        EXPECT_EQ(walker.error(), c.error) << c.name;
    }
}

TEST(DumpWalker, NotesAnInterruptedDump) {
    DumpWalker walker(3);
    // The kernel sets NLM_F_DUMP_INTR when the data changed during the dump, so the result may be
    // inconsistent. The flag sits in the header of an ordinary message and has to be picked up
    // from there.
    auto m = Message(RTM_NEWLINK, 3, ifinfomsg{}, NLM_F_MULTI | NLM_F_DUMP_INTR).bytes();
    walker.Feed(m, [](uint16_t, std::span<const uint8_t>) {});
    EXPECT_TRUE(walker.interrupted());
}

TEST(ParseLink, NameFlagsAndHardwareAddress) {
    Link link;
    // A zeroed ifinfomsg has index 0, while real interfaces count from 1.
    auto m = Message(RTM_NEWLINK, 1, ifinfomsg{}).payload();
    EXPECT_FALSE(ParseLink(m, link)) << "index 0 is no link";
    ASSERT_TRUE(ParseLink(Message(RTM_NEWLINK, 1,
                                  [] {
                                      ifinfomsg i{};
                                      i.ifi_index = 4;
                                      i.ifi_flags = IFF_UP | IFF_LOOPBACK;
                                      i.ifi_type = ARPHRD_LOOPBACK;
                                      return i;
                                  }())
                              .AttrText(IFLA_IFNAME, "lo")
                              .Attr(IFLA_ADDRESS, "\0\0\0\0\0\0", 6)
                              .payload(),
                          link));
    EXPECT_EQ(link.index, 4u);
    EXPECT_EQ(link.name, "lo");
    EXPECT_EQ(link.hardware.size(), 6u);
    EXPECT_TRUE(link.flags & IFF_LOOPBACK);
    auto bad = Message(RTM_NEWLINK, 1,
                       [] {
                           ifinfomsg i{};
                           i.ifi_index = 4;
                           return i;
                       }())
                   .AttrText(IFLA_IFNAME, "lo")
                   .payload();
    // Offset 16 is the first byte of the name attribute's rta_len. On a little-endian host the
    // length goes from 7 to 200, with only 8 bytes left in the payload.
    bad[sizeof(ifinfomsg)] = 200;  // attribute length beyond the message
    EXPECT_FALSE(ParseLink(bad, link));
    // Three bytes are too few for the fixed 16-byte ifinfomsg.
    EXPECT_FALSE(ParseLink(std::vector<uint8_t>(3), link));
}

ifaddrmsg AddrHeader(uint32_t index, uint8_t prefix, uint8_t family = AF_INET) {
    ifaddrmsg a{};
    a.ifa_family = family;
    a.ifa_prefixlen = prefix;
    a.ifa_index = index;
    return a;
}

// On a point-to-point link IFA_ADDRESS is the peer and IFA_LOCAL the host's own address. IFA_LOCAL
// therefore wins whenever it is present, even though it comes second here, and IFA_ADDRESS serves
// only when it is missing.
TEST(ParseAddress, LocalAddressLifetimesAndFamily) {
    Address a;
    ifa_cacheinfo cache{};
    cache.ifa_prefered = 1800;
    cache.ifa_valid = 3600;
    // The two stamps differ so that the check on updated can tell the time of the last change,
    // tstamp, from the time of creation, cstamp.
    cache.cstamp = 1000;
    cache.tstamp = 5000;
    ASSERT_TRUE(ParseAddress(Message(RTM_NEWADDR, 1, AddrHeader(2, 24))
                                 .Attr32(IFA_ADDRESS, Ip(10, 0, 0, 9))
                                 .Attr32(IFA_LOCAL, Ip(10, 0, 0, 1))
                                 .Attr(IFA_CACHEINFO, &cache, sizeof cache)
                                 .payload(),
                             a));
    EXPECT_EQ(a.address, Ip(10, 0, 0, 1)) << "the local address, not the peer";
    EXPECT_EQ(a.prefix, 24);
    EXPECT_TRUE(a.haveCache);
    EXPECT_EQ(a.valid, 3600u);
    EXPECT_EQ(a.updated, 5000u);
    // The same Address is used again on purpose: haveCache was true after the first parse and must
    // be false after a message without IFA_CACHEINFO.
    ASSERT_TRUE(
        ParseAddress(Message(RTM_NEWADDR, 1, AddrHeader(2, 8)).Attr32(IFA_ADDRESS, Ip(127, 0, 0, 1)).payload(), a));
    EXPECT_EQ(a.address, Ip(127, 0, 0, 1));
    EXPECT_FALSE(a.haveCache);
    EXPECT_FALSE(ParseAddress(Message(RTM_NEWADDR, 1, AddrHeader(2, 64, AF_INET6)).payload(), a));
    // An IPv4 prefix ends at 32, so 33 is refused although the message has an address.
    EXPECT_FALSE(ParseAddress(Message(RTM_NEWADDR, 1, AddrHeader(2, 33)).Attr32(IFA_LOCAL, 1).payload(), a));
    EXPECT_FALSE(ParseAddress(Message(RTM_NEWADDR, 1, AddrHeader(2, 24)).payload(), a)) << "no address at all";
}

// An IPv4 unicast route by default; the tests change single fields of the result to reach the
// other cases.
rtmsg RouteHeader(uint8_t dstLen, uint8_t protocol = RTPROT_BOOT, uint8_t table = RT_TABLE_MAIN) {
    rtmsg r{};
    r.rtm_family = AF_INET;
    r.rtm_dst_len = dstLen;
    r.rtm_table = table;
    r.rtm_protocol = protocol;
    r.rtm_type = RTN_UNICAST;
    return r;
}

TEST(ParseRoute, PlainAndMultipathRoutes) {
    std::vector<Route> routes;
    ASSERT_TRUE(ParseRoute(Message(RTM_NEWROUTE, 1, RouteHeader(0))
                               .Attr32(RTA_TABLE, 254)
                               .Attr32(RTA_GATEWAY, Ip(10, 0, 0, 2))
                               .Attr32(RTA_OIF, 3)
                               .Attr32(RTA_PRIORITY, 100)
                               .payload(),
                           routes));
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].gateway, Ip(10, 0, 0, 2));
    EXPECT_EQ(routes[0].oif, 3u);
    EXPECT_EQ(routes[0].priority, 100u);
    EXPECT_EQ(routes[0].table, 254u);

    // Two next hops, each an rtnexthop with its own gateway attribute.
    std::vector<uint8_t> hops;
    for (auto [ifindex, gw] : {std::pair{3, Ip(10, 0, 0, 2)}, std::pair{4, Ip(10, 0, 1, 2)}}) {
        rtnexthop h{};
        // 8 bytes of rtnexthop plus 8 of gateway attribute make 16 per hop, already a multiple of
        // 4, so the hops can follow each other without padding.
        h.rtnh_len = sizeof(rtnexthop) + RTA_LENGTH(4);
        h.rtnh_ifindex = ifindex;
        rtattr a{};
        a.rta_len = RTA_LENGTH(4);
        a.rta_type = RTA_GATEWAY;
        const auto* hp = reinterpret_cast<const uint8_t*>(&h);
        hops.insert(hops.end(), hp, hp + sizeof h);
        const auto* ap = reinterpret_cast<const uint8_t*>(&a);
        hops.insert(hops.end(), ap, ap + sizeof a);
        const auto* gp = reinterpret_cast<const uint8_t*>(&gw);
        hops.insert(hops.end(), gp, gp + 4);
    }
    // Emptied first, so that the count below is that of this message alone.
    routes.clear();
    ASSERT_TRUE(ParseRoute(Message(RTM_NEWROUTE, 1, RouteHeader(16))
                               .Attr32(RTA_DST, Ip(172, 16, 0, 0))
                               .Attr(RTA_MULTIPATH, hops.data(), hops.size())
                               .payload(),
                           routes));
    // One message becomes one route per next hop. Interface and gateway come from the hop, the
    // destination from the message and so is the same in both.
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[1].oif, 4u);
    EXPECT_EQ(routes[1].gateway, Ip(10, 0, 1, 2));
    EXPECT_EQ(routes[1].dst, Ip(172, 16, 0, 0));

    // On a little-endian host this turns the first hop's length from 16 into 250, while the whole
    // attribute holds 32 bytes.
    hops[0] = 250;  // a next hop longer than the attribute
    routes.clear();
    EXPECT_FALSE(ParseRoute(
        Message(RTM_NEWROUTE, 1, RouteHeader(16)).Attr(RTA_MULTIPATH, hops.data(), hops.size()).payload(), routes));
    rtmsg six = RouteHeader(0);
    six.rtm_family = AF_INET6;
    EXPECT_FALSE(ParseRoute(Message(RTM_NEWROUTE, 1, six).payload(), routes));
}

// The destination attribute in the first message is no obstacle; the expected values all come from
// rtmsg. One byte less than that header is refused, as is another family.
TEST(ParseRouteSummary, ReadsTheFixedHeaderOnly) {
    rtmsg header = RouteHeader(24);
    header.rtm_protocol = RTPROT_DHCP;
    header.rtm_type = RTN_UNICAST;
    RouteSummary read;
    ASSERT_TRUE(ParseRouteSummary(Message(RTM_NEWROUTE, 1, header).Attr32(RTA_DST, Ip(10, 1, 0, 0)).payload(), read));
    EXPECT_EQ(read.dstLen, 24);
    EXPECT_EQ(read.protocol, RTPROT_DHCP);
    EXPECT_EQ(read.type, RTN_UNICAST);
    auto cut = Message(RTM_NEWROUTE, 1, header).payload();
    cut.resize(sizeof(rtmsg) - 1);
    EXPECT_FALSE(ParseRouteSummary(cut, read));
    header.rtm_family = AF_INET6;
    EXPECT_FALSE(ParseRouteSummary(Message(RTM_NEWROUTE, 1, header).payload(), read));
}

TEST(BuildAdapter, StaticAndDhcpAdapters) {
    Link link;
    link.index = 3;
    link.name = "east";
    link.type = ARPHRD_ETHER;
    link.hardware = {2, 0, 0, 0, 0, 1};
    Address permanent;
    permanent.index = 3;
    permanent.address = Ip(10, 0, 0, 1);
    permanent.prefix = 24;
    permanent.haveCache = true;
    // All bits set is the kernel's value for a lifetime that never ends, which is what keeps this
    // adapter from counting as leased.
    permanent.valid = permanent.preferred = 0xffffffffu;
    // An address of another interface, listed first below, so that taking the first entry without
    // comparing the index would fail.
    Address other = permanent;
    other.index = 9;
    other.address = Ip(192, 0, 2, 1);
    Route viaA;
    viaA.oif = 3;
    viaA.gateway = Ip(10, 0, 0, 2);
    viaA.type = RTN_UNICAST;
    viaA.priority = 200;
    viaA.protocol = RTPROT_BOOT;
    Route viaB = viaA;
    viaB.gateway = Ip(10, 0, 0, 3);
    viaB.priority = 100;
    // Its metric of 1 beats both routes of the link, so it would win if the interface were not
    // compared first. Among the rest, 100 beats 200 although viaB comes last.
    Route elsewhere = viaA;
    elsewhere.oif = 9;
    elsewhere.gateway = Ip(192, 0, 2, 254);
    elsewhere.priority = 1;
    std::vector<Address> addresses{other, permanent};
    std::vector<Route> routes{viaA, elsewhere, viaB};

    // The last two arguments are the current wall-clock time and the time since boot, both in
    // seconds. Together they turn kernel stamps, which count from boot, into calendar times.
    Adapter a = BuildAdapter(link, addresses, routes, 1'700'000'000, 10'000);
    ASSERT_EQ(a.addresses.size(), 1u);
    EXPECT_EQ(a.addresses[0].address, Ip(10, 0, 0, 1));
    EXPECT_EQ(a.addresses[0].mask, Ip(255, 255, 255, 0));
    EXPECT_EQ(a.gateway, Ip(10, 0, 0, 3)) << "the default route of this link with the lowest metric";
    EXPECT_FALSE(a.dhcp);
    EXPECT_EQ(a.type, static_cast<UINT>(MIB_IF_TYPE_ETHERNET));

    Address leased = permanent;
    // A finite valid lifetime alone makes the adapter a DHCP one; the routes are still those of
    // the static case.
    leased.valid = 3000;
    leased.updated = 940'000;  // hundredths: 9400 s after boot, 600 s before now
    addresses = {leased};
    a = BuildAdapter(link, addresses, routes, 1'700'000'000, 10'000);
    EXPECT_TRUE(a.dhcp);
    EXPECT_EQ(a.leaseObtained, 1'700'000'000 - 600);
    // The valid lifetime is what remains now, so the expiry is counted from the current time and
    // not from the moment the lease was obtained.
    EXPECT_EQ(a.leaseExpires, 1'700'000'000 + 3000);

    Route dhcpRoute = viaA;
    dhcpRoute.protocol = RTPROT_DHCP;
    addresses = {permanent};
    routes = {dhcpRoute};
    a = BuildAdapter(link, addresses, routes, 1'700'000'000, 10'000);
    EXPECT_TRUE(a.dhcp) << "a route the DHCP client installed";
    EXPECT_EQ(a.leaseObtained, 0) << "no lifetime to tell the lease times";
}

// The same route is altered step by step, so each block inherits the fields it does not set.
TEST(BuildRouteRow, MaskTypeAndProtocol) {
    Route r;
    r.dst = Ip(10, 1, 2, 0);
    r.dstLen = 23;
    r.oif = 5;
    r.type = RTN_UNICAST;
    r.protocol = RTPROT_KERNEL;
    r.priority = 7;
    MIB_IPFORWARDROW row = BuildRouteRow(r);
    // 23 leading ones: 255.255.254.0.
    EXPECT_EQ(row.dwForwardMask, Ip(255, 255, 254, 0));
    EXPECT_EQ(row.dwForwardDest, Ip(10, 1, 2, 0));
    EXPECT_EQ(row.dwForwardType, static_cast<DWORD>(MIB_IPROUTE_TYPE_DIRECT));
    EXPECT_EQ(row.dwForwardProto, static_cast<DWORD>(MIB_IPPROTO_LOCAL));
    EXPECT_EQ(row.dwForwardMetric1, 7u);
    EXPECT_EQ(row.dwForwardIfIndex, 5u);
    // With a gateway the route is indirect; without one, as above, it is direct.
    r.gateway = Ip(10, 1, 2, 1);
    r.dstLen = 32;
    r.protocol = RTPROT_STATIC;
    row = BuildRouteRow(r);
    EXPECT_EQ(row.dwForwardMask, 0xffffffffu);
    EXPECT_EQ(row.dwForwardType, static_cast<DWORD>(MIB_IPROUTE_TYPE_INDIRECT));
    EXPECT_EQ(row.dwForwardProto, static_cast<DWORD>(MIB_IPPROTO_NETMGMT));
    r.dstLen = 0;
    r.type = RTN_BLACKHOLE;
    row = BuildRouteRow(r);
    EXPECT_EQ(row.dwForwardMask, 0u);
    EXPECT_EQ(row.dwForwardDest, 0u);
    EXPECT_EQ(row.dwForwardType, static_cast<DWORD>(MIB_IPROUTE_TYPE_INVALID));
}

}  // namespace
}  // namespace kalvora::net::netlink

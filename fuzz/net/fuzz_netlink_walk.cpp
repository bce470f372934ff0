// rtnetlink dump datagrams: the walk over messages and the link, address and route parsers.
#include <linux/rtnetlink.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/net/netlink_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalvora::net::netlink;
    if (size < 4) return 0;
    uint32_t sequence = data[0];
    DumpWalker walker(sequence);
    std::vector<Route> routes;
    walker.Feed(std::span<const uint8_t>(data + 1, size - 1), [&](uint16_t type, std::span<const uint8_t> payload) {
        Link link;
        Address address;
        switch (type) {
        case RTM_NEWLINK: (void)ParseLink(payload, link); break;
        case RTM_NEWADDR: (void)ParseAddress(payload, address); break;
        default:
            // Every other message is also tried as a route: the parsers must hold against anything.
            (void)ParseRoute(payload, routes);
            (void)ParseLink(payload, link);
            (void)ParseAddress(payload, address);
            break;
        }
        if (routes.size() > 4096) routes.clear();
    });
    return 0;
}

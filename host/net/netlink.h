// rtnetlink dumps of links, IPv4 addresses and IPv4 routes over a NETLINK_ROUTE socket.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <utility>
#include <vector>

#include "host/kernel/unique_fd.h"
#include "host/net/netlink_parse.h"

namespace kalvora::net::netlink {

// A NETLINK_ROUTE socket.
class Socket {
public:
    static std::expected<Socket, int> Open();

    // Runs one dump (RTM_GETLINK, RTM_GETADDR or RTM_GETROUTE) of the given family; the visitor
    // sees each message. An interrupted dump is run again (a few times at most). Error: an errno.
    std::expected<void, int> Dump(uint16_t type, uint8_t family, const DumpWalker::Visitor& visit) {
        return Dump(type, family, 0, visit);
    }
    // A route dump of one table only (RT_TABLE_MAIN is 254): the kernel leaves the others out
    // (strict checking); the caller still checks each route's table, as an older kernel sends all.
    std::expected<void, int> Dump(uint16_t type, uint8_t family, uint8_t routeTable, const DumpWalker::Visitor& visit);

    std::expected<std::vector<Link>, int> Links();
    std::expected<std::vector<Address>, int> Ipv4Addresses();
    // The IPv4 routes of one table (RT_TABLE_MAIN is 254); with `keep`, only the routes whose
    // header it accepts are parsed and kept.
    std::expected<std::vector<Route>, int> Ipv4Routes(uint32_t table,
                                                      const std::function<bool(const RouteSummary&)>& keep = {});

private:
    explicit Socket(kernel::UniqueFd fd) : fd_(std::move(fd)) {}
    kernel::UniqueFd fd_;
    uint32_t sequence_ = 0;
};

}  // namespace kalvora::net::netlink

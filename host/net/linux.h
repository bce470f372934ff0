// Pieces of the Linux backend that tests reach: turning netlink records into the IP helper's
// values, the collectors behind GetAdaptersInfo / GetInterfaceInfo / GetIpForwardTable, and the
// device id.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "host/net/netlink.h"
#include "host/net/tables.h"

namespace kalvora::net {

// One adapter from its link, IPv4 addresses and main-table routes (those of other links are
// skipped; the gateway comes from the link's default routes). Times are seconds: realtimeNow since 1970, monotonicNow
// since boot.
Adapter BuildAdapter(const netlink::Link& link, std::span<const netlink::Address> addresses,
                     std::span<const netlink::Route> routes, int64_t realtimeNow, int64_t monotonicNow);
MIB_IPFORWARDROW BuildRouteRow(const netlink::Route& route);

// The adapters of every link but loopback, by index, as far as a buffer of `room` bytes holds
// them: `needed` and `count` always tell the whole list; `adapters` has every record when
// they fit in `room`, none otherwise (nothing more than links and addresses is read then).
// DHCP servers come from the lease files under leaseRoot.
struct AdapterList {
    std::vector<Adapter> adapters;
    size_t count = 0;
    ULONG needed = 0;
};
std::expected<AdapterList, DWORD> CollectAdapters(const std::string& leaseRoot, ULONG room);
// Every link, loopback included, by index.
std::expected<std::vector<Interface>, DWORD> CollectInterfaces();
// Route rows in chunks of a fixed size, in the order of the dump: a large table is never copied
// to grow, and it is handed over to the caller's buffer chunk by chunk.
struct RouteRows {
    static constexpr size_t kChunkRows = 16384;
    std::vector<std::vector<MIB_IPFORWARDROW>> chunks;
    size_t count = 0;
    void Add(const MIB_IPFORWARDROW& row);
};
// The main table's IPv4 routes, one row per next hop.
std::expected<RouteRows, DWORD> CollectRoutes();
// GetIpForwardTable's contract over the rows (as WriteRoutes): when the buffer holds them, each
// chunk is released as soon as it is copied, and the rows are sorted in the buffer if asked.
DWORD WriteRouteRows(RouteRows& rows, bool sorted, PMIB_IPFORWARDTABLE buffer, ULONG* size);
// The 16-byte application-specific machine id.
std::expected<std::array<uint8_t, 16>, DWORD> DeviceId();

}  // namespace kalvora::net

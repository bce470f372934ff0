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

// One adapter from its link, all IPv4 addresses and the main table's routes (the ones of other
// links are skipped). Times are seconds: realtimeNow since 1970, monotonicNow since boot.
Adapter BuildAdapter(const netlink::Link& link, std::span<const netlink::Address> addresses,
                     std::span<const netlink::Route> routes, int64_t realtimeNow, int64_t monotonicNow);
MIB_IPFORWARDROW BuildRouteRow(const netlink::Route& route);

// Every link but loopback, by index; DHCP servers from the lease files under leaseRoot.
std::expected<std::vector<Adapter>, DWORD> CollectAdapters(const std::string& leaseRoot);
// Every link, loopback included, by index.
std::expected<std::vector<Interface>, DWORD> CollectInterfaces();
// The main table's IPv4 routes, one row per next hop.
std::expected<std::vector<MIB_IPFORWARDROW>, DWORD> CollectRoutes(bool sorted);
// The 16-byte application-specific machine id.
std::expected<std::array<uint8_t, 16>, DWORD> DeviceId();

}  // namespace kalvora::net

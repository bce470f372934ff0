// The DHCP server of an interface, from the lease files DHCP clients leave behind: systemd-networkd
// and NetworkManager's internal client (KEY=VALUE lines with SERVER_ADDRESS), dhclient (lease
// blocks with "option dhcp-server-identifier"). Parsers take the text; Find reads the files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::net::leases {

// SERVER_ADDRESS of a KEY=VALUE lease, network byte order.
std::optional<uint32_t> ParseKeyValue(std::string_view text);
// dhcp-server-identifier of the last lease block for this interface (a block without an
// "interface" statement counts for any), network byte order.
std::optional<uint32_t> ParseDhclient(std::string_view text, std::string_view interface);
// Looks through the known lease locations under root ("/" normally) for this interface.
std::optional<uint32_t> Find(const std::string& root, uint32_t index, const std::string& interface);

}  // namespace kalvora::net::leases

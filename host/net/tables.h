// The IP helper's tables as plain values, and their writers into the caller's buffer with the
// platform's size rules. The Linux backend fills these values from netlink; test doubles fill
// them by hand and get the same buffer layout and result codes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/api/iphelper.h"

namespace kalvora::net {

// Addresses are IPv4 in network byte order throughout.
struct AdapterAddress {
    uint32_t address = 0;
    uint32_t mask = 0;
};

struct Adapter {
    uint32_t index = 0;
    std::string name;               // cut to MAX_ADAPTER_NAME_LENGTH + 3 bytes
    std::vector<uint8_t> hardware;  // cut to MAX_ADAPTER_ADDRESS_LENGTH bytes
    UINT type = MIB_IF_TYPE_ETHERNET;
    std::vector<AdapterAddress> addresses;  // the first is CurrentIpAddress
    uint32_t gateway = 0;
    bool dhcp = false;
    uint32_t dhcpServer = 0;
    int32_t leaseObtained = 0;
    int32_t leaseExpires = 0;
};

struct Interface {
    uint32_t index = 0;
    std::string name;  // widened byte by byte, cut to MAX_ADAPTER_NAME - 1 units
};

// Bytes the adapter list needs: one record per adapter, one address entry per address past the first.
ULONG AdaptersSize(std::span<const Adapter> adapters);
// GetAdaptersInfo's contract over a list: 0, ERROR_NO_DATA, ERROR_BUFFER_OVERFLOW (size set),
// ERROR_INVALID_PARAMETER.
DWORD WriteAdapters(std::span<const Adapter> adapters, PIP_ADAPTER_INFO buffer, ULONG* size);
// GetInterfaceInfo's contract: 0, ERROR_INSUFFICIENT_BUFFER (size set), ERROR_INVALID_PARAMETER.
DWORD WriteInterfaces(std::span<const Interface> interfaces, PIP_INTERFACE_INFO buffer, ULONG* size);

// The order GetIpForwardTable promises when asked to sort.
void SortRoutes(std::span<MIB_IPFORWARDROW> rows);
// Bytes a table of n rows needs (at least one row's room, as the record declares).
ULONG RoutesSize(size_t rows);
// GetIpForwardTable's contract: 0, ERROR_INSUFFICIENT_BUFFER (size set), ERROR_INVALID_PARAMETER.
// The rows are written in the order given.
DWORD WriteRoutes(std::span<const MIB_IPFORWARDROW> rows, PMIB_IPFORWARDTABLE buffer, ULONG* size);

// One answer to an echo request, as it goes into the reply buffer.
struct EchoAnswer {
    uint32_t from = 0;  // the destination or the router that answered
    ULONG status = IP_SUCCESS;
    ULONG roundTripMs = 0;
    UCHAR ttl = 0;                  // TTL of the received packet
    std::span<const uint8_t> data;  // echoed bytes (empty for an error answer)
};
// Writes one reply record and its data at the start of buffer; false (nothing written) when the
// buffer is smaller than the record and the data.
bool WriteEchoReply(const EchoAnswer& answer, void* buffer, DWORD size);

// Dotted decimal text of an address in network byte order.
std::string Dotted(uint32_t address);
void FormatDotted(uint32_t address, char (&text)[16]);

}  // namespace kalvora::net

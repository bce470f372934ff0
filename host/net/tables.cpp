/*
 * Lays adapters, interfaces, routes and echo replies out in the caller's buffer in the IP helper's
 * record formats. The three table writers share one protocol: a missing or too small buffer sets
 * *size to the bytes needed and returns an error code, so a caller can ask first and call again.
 * The size computation and the writing must agree on the layout, since a writer checks the size
 * once and then fills without further checks. Addresses stay in network byte order, and pointers
 * inside the records lead into that same buffer.
 */
#include "host/net/tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace kalvora::net {
namespace {

uint32_t HostOrder(uint32_t networkOrder) {
    return __builtin_bswap32(networkOrder);
}

void SetText(IP_ADDRESS_STRING& field, uint32_t address) {
    std::snprintf(field.String, sizeof field.String, "%s", Dotted(address).c_str());
}

// Clears the link to the next entry as well, so entries must be chained after they are filled.
void FillAddress(IP_ADDR_STRING& entry, uint32_t address, uint32_t mask) {
    std::memset(static_cast<void*>(&entry), 0, sizeof entry);
    SetText(entry.IpAddress, address);
    SetText(entry.IpMask, mask);
}

template <size_t N>
void CopyName(char (&field)[N], const std::string& text) {
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

void FormatDotted(uint32_t address, char (&text)[16]) {
    // By hand: this runs for every address of every report line, where a printf costs ten times more.
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    char* out = text;
    for (int i = 0; i < 4; ++i) {
        // The tens digit takes v / 10 % 10, so 105 gives 1, 0, 5 with the inner zero kept. Four
        // three-digit parts, three dots and the terminator fill the 16 chars exactly.
        const unsigned v = b[i];
        if (v >= 100) *out++ = static_cast<char>('0' + v / 100);
        if (v >= 10) *out++ = static_cast<char>('0' + v / 10 % 10);
        *out++ = static_cast<char>('0' + v % 10);
        *out++ = i < 3 ? '.' : '\0';
    }
}

std::string Dotted(uint32_t address) {
    char text[16];
    FormatDotted(address, text);
    return text;
}

// Three adapters with 0, 1 and 3 addresses need three records and two extra entries, as each
// record holds its first address itself.
ULONG AdaptersSize(std::span<const Adapter> adapters) {
    size_t bytes = adapters.size() * sizeof(IP_ADAPTER_INFO);
    for (const Adapter& a : adapters)
        if (a.addresses.size() > 1) bytes += (a.addresses.size() - 1) * sizeof(IP_ADDR_STRING);
    return static_cast<ULONG>(bytes);
}

DWORD WriteAdapters(std::span<const Adapter> adapters, PIP_ADAPTER_INFO buffer, ULONG* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    if (adapters.empty()) return ERROR_NO_DATA;
    ULONG needed = AdaptersSize(adapters);
    if (!buffer || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(buffer);
    // Fields not set below, and the tails of the fixed-size texts, reach the caller as zero.
    std::memset(bytes, 0, needed);
    // Records first, then the extra address entries, so that the records stay an array.
    auto* extra = reinterpret_cast<IP_ADDR_STRING*>(bytes + adapters.size() * sizeof(IP_ADAPTER_INFO));
    for (size_t i = 0; i < adapters.size(); ++i) {
        const Adapter& a = adapters[i];
        IP_ADAPTER_INFO& r = buffer[i];
        r.Next = i + 1 < adapters.size() ? &buffer[i + 1] : nullptr;
        r.ComboIndex = a.index;
        CopyName(r.AdapterName, a.name);
        CopyName(r.Description, a.name);
        r.AddressLength = static_cast<UINT>(std::min<size_t>(a.hardware.size(), MAX_ADAPTER_ADDRESS_LENGTH));
        if (r.AddressLength) std::memcpy(r.Address, a.hardware.data(), r.AddressLength);
        r.Index = a.index;
        r.Type = a.type;
        r.DhcpEnabled = a.dhcp ? 1 : 0;
        if (a.addresses.empty()) {
            FillAddress(r.IpAddressList, 0, 0);
            r.CurrentIpAddress = nullptr;
        } else {
            FillAddress(r.IpAddressList, a.addresses[0].address, a.addresses[0].mask);
            r.CurrentIpAddress = &r.IpAddressList;
            // last is the tail of this adapter's chain, while extra runs on across all adapters;
            // AdaptersSize counted one entry for each step of it.
            IP_ADDR_STRING* last = &r.IpAddressList;
            for (size_t k = 1; k < a.addresses.size(); ++k) {
                FillAddress(*extra, a.addresses[k].address, a.addresses[k].mask);
                last->Next = extra;
                last = extra++;
            }
        }
        FillAddress(r.GatewayList, a.gateway, a.gateway ? 0xffffffffu : 0);
        FillAddress(r.DhcpServer, a.dhcpServer, a.dhcpServer ? 0xffffffffu : 0);
        FillAddress(r.PrimaryWinsServer, 0, 0);
        FillAddress(r.SecondaryWinsServer, 0, 0);
        r.LeaseObtained = a.dhcp ? a.leaseObtained : 0;
        r.LeaseExpires = a.dhcp ? a.leaseExpires : 0;
    }
    *size = needed;
    return NO_ERROR;
}

DWORD WriteInterfaces(std::span<const Interface> interfaces, PIP_INTERFACE_INFO buffer, ULONG* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    // An empty list still asks for the room of one entry, which the record declares, and then
    // succeeds with NumAdapters 0.
    size_t needed =
        offsetof(IP_INTERFACE_INFO, Adapter) + std::max<size_t>(interfaces.size(), 1) * sizeof(IP_ADAPTER_INDEX_MAP);
    if (!buffer || *size < needed) {
        *size = static_cast<ULONG>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memset(buffer, 0, needed);
    buffer->NumAdapters = static_cast<LONG>(interfaces.size());
    IP_ADAPTER_INDEX_MAP* entries = buffer->Adapter;
    for (size_t i = 0; i < interfaces.size(); ++i) {
        entries[i].Index = interfaces[i].index;
        size_t n = std::min<size_t>(interfaces[i].name.size(), MAX_ADAPTER_NAME - 1);
        // Through unsigned char, so that a byte such as 0xE9 widens to 0x00E9 and not,
        // sign-extended, to 0xFFE9.
        for (size_t k = 0; k < n; ++k)
            entries[i].Name[k] = static_cast<unsigned char>(interfaces[i].name[k]);
        entries[i].Name[n] = 0;
    }
    *size = static_cast<ULONG>(needed);
    return NO_ERROR;
}

void SortRoutes(std::span<MIB_IPFORWARDROW> rows) {
    // Addresses compare in host order, hence by their first octet first; rows equal in
    // destination, mask, protocol and policy are ordered by next hop, then interface, then metric.
    auto key = [](const MIB_IPFORWARDROW& r) {
        return std::make_tuple(HostOrder(r.dwForwardDest), HostOrder(r.dwForwardMask), r.dwForwardProto,
                               r.dwForwardPolicy, HostOrder(r.dwForwardNextHop), r.dwForwardIfIndex,
                               r.dwForwardMetric1);
    };
    const auto before = [&](const MIB_IPFORWARDROW& a, const MIB_IPFORWARDROW& b) { return key(a) < key(b); };
    // The kernel dumps a table in the order of its keys: mostly sorted already, one pass says so.
    if (!std::is_sorted(rows.begin(), rows.end(), before)) std::sort(rows.begin(), rows.end(), before);
}

ULONG RoutesSize(size_t rows) {
    return static_cast<ULONG>(offsetof(MIB_IPFORWARDTABLE, table) +
                              std::max<size_t>(rows, 1) * sizeof(MIB_IPFORWARDROW));
}

DWORD WriteRoutes(std::span<const MIB_IPFORWARDROW> rows, PMIB_IPFORWARDTABLE buffer, ULONG* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    ULONG needed = RoutesSize(rows.size());
    if (!buffer || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    buffer->dwNumEntries = static_cast<DWORD>(rows.size());
    // With no rows the one row's room that RoutesSize counts is cleared, so the caller gets no
    // leftover bytes.
    if (!rows.empty())
        std::memcpy(buffer->table, rows.data(), rows.size_bytes());
    else
        std::memset(buffer->table, 0, sizeof(MIB_IPFORWARDROW));
    *size = needed;
    return NO_ERROR;
}

bool WriteEchoReply(const EchoAnswer& answer, void* buffer, DWORD size) {
    size_t needed = sizeof(ICMP_ECHO_REPLY) + answer.data.size();
    if (!buffer || size < needed) return false;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::memset(bytes, 0, sizeof(ICMP_ECHO_REPLY));
    auto* r = static_cast<ICMP_ECHO_REPLY*>(buffer);
    r->Address = answer.from;
    r->Status = answer.status;
    r->RoundTripTime = answer.roundTripMs;
    r->DataSize = static_cast<USHORT>(answer.data.size());
    r->Options.Ttl = answer.ttl;
    if (!answer.data.empty()) {
        std::memcpy(bytes + sizeof(ICMP_ECHO_REPLY), answer.data.data(), answer.data.size());
        // Points into the caller's buffer, so the reply is good only while that buffer stays in
        // place.
        r->Data = bytes + sizeof(ICMP_ECHO_REPLY);
    } else {
        r->Data = nullptr;
    }
    return true;
}

}  // namespace kalvora::net

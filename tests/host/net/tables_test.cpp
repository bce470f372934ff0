// The IP helper's records as the program reads them: inet_addr / inet_ntoa, the adapter list,
// interface and route tables with their size rules, and the echo reply record.
#include "host/net/tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/net/backend.h"
#include "tests/support/ipv4.h"

namespace kalvora::net {
namespace {

using kalvora::testing::Ip;

// One row per input: `name` only labels a failure, and `expected` is compared with the raw 32-bit
// result.
struct AddrCase {
    const char* name;
    const char* text;
    uint32_t expected;
};

TEST(InetAddr, ParsesTheClassicForms) {
    const uint32_t none = 0xffffffffu;
    const AddrCase cases[] = {
        {"dotted", "10.0.0.1", Ip(10, 0, 0, 1)},
        {"zeros", "0.0.0.0", 0},
        {"broadcast is INADDR_NONE", "255.255.255.255", none},
        {"three parts", "10.1.258", Ip(10, 1, 1, 2)},
        {"two parts", "10.1", Ip(10, 0, 0, 1)},
        {"one part", "167772161", Ip(10, 0, 0, 1)},
        {"hex and octal", "0x0a.010.0.1", Ip(10, 8, 0, 1)},
        {"trailing blank ends it", "10.0.0.1 junk", Ip(10, 0, 0, 1)},
        {"part above 255", "10.0.0.256", none},
        {"five parts", "1.2.3.4.5", none},
        {"trailing dot", "10.0.0.", none},
        {"letters", "localhost", none},
        {"trailing letter", "10.0.0.1x", none},
        {"bad octal", "08.0.0.1", none},
        {"empty", "", none},
        {"sign", "-1.0.0.0", none},
        {"too big single", "4294967296", none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inet_addr(c.text), c.expected) << c.name;
    EXPECT_EQ(inet_addr(nullptr), none);
}

TEST(InetNtoa, GivesDottedDecimal) {
    in_addr a{};
    a.s_addr = Ip(192, 168, 10, 254);
    EXPECT_STREQ(inet_ntoa(a), "192.168.10.254");
    a.S_un.S_addr = 0;
    EXPECT_STREQ(inet_ntoa(a), "0.0.0.0");
    // The byte view shares its storage with s_addr, and s_b1 is the first number in the text, so
    // setting it on a zeroed address reads 255.0.0.0.
    a.S_un.S_un_b.s_b1 = 255;
    EXPECT_STREQ(inet_ntoa(a), "255.0.0.0");
    // Every byte value in every position, one and two and three digits.
    for (unsigned v = 0; v < 256; ++v)
        for (int at = 0; at < 4; ++at) {
            // The fixed neighbours have two, one, three and two digits, so a wrong digit count for
            // the byte under test shows up next to numbers of different widths.
            uint8_t b[4] = {10, 0, 200, 99};
            b[at] = static_cast<uint8_t>(v);
            // Copying bytes keeps b[0] at the lowest address, which is the number printed first,
            // whatever the host's byte order.
            std::memcpy(&a.s_addr, b, 4);
            char expected[16];
            std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
            ASSERT_STREQ(inet_ntoa(a), expected) << v << " at " << at;
            ASSERT_EQ(Dotted(a.s_addr), expected);
        }
}

// A request for 3.0 succeeds but is answered with 2.2, so a caller learns the real version from
// wVersion and not from the return value. Major version 0 is refused, and a null data pointer is
// an error even with a supported version.
TEST(WsaStartup, AnswersVersionTwoTwo) {
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
}

// Gives each adapter the same six-byte hardware address; gateway, DHCP and lease fields keep their
// defaults until a test sets them.
Adapter MakeAdapter(uint32_t index, std::string name, std::vector<AdapterAddress> addresses) {
    Adapter a;
    a.index = index;
    a.name = std::move(name);
    a.hardware = {0x02, 0x0a, 0x00, 0xff, 0x10, 0x01};
    a.addresses = std::move(addresses);
    return a;
}

// The first address of an adapter sits inside its record, so only further ones need an extra
// IP_ADDR_STRING. Here eth0 has two addresses and wlan0 none, hence a size of two records plus one
// string. `size` goes in as the capacity and comes back as the bytes used.
TEST(WriteAdapters, LinksRecordsAndAddressesInsideTheBuffer) {
    std::vector<Adapter> list = {
        MakeAdapter(2, "eth0", {{Ip(10, 0, 0, 1), Ip(255, 255, 255, 0)}, {Ip(10, 0, 9, 1), Ip(255, 255, 0, 0)}}),
        MakeAdapter(5, "wlan0", {}),
    };
    list[0].gateway = Ip(10, 0, 0, 254);
    list[0].dhcp = true;
    list[0].dhcpServer = Ip(10, 0, 0, 253);
    list[0].leaseObtained = 1700000000;
    list[0].leaseExpires = 1700003600;
    list[1].leaseObtained = 5;  // no DHCP: no lease times
    alignas(8) unsigned char buffer[9600];
    // A known filler lets the last check see whether the byte just past the reported size was
    // touched.
    std::memset(buffer, 0xcc, sizeof buffer);
    ULONG size = sizeof buffer;
    ASSERT_EQ(WriteAdapters(list, reinterpret_cast<PIP_ADAPTER_INFO>(buffer), &size), 0u);
    EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO) + sizeof(IP_ADDR_STRING));

    auto* first = reinterpret_cast<PIP_ADAPTER_INFO>(buffer);
    EXPECT_STREQ(first->AdapterName, "eth0");
    EXPECT_EQ(first->AddressLength, 6u);
    EXPECT_EQ(first->Address[1], 0x0a);
    EXPECT_EQ(first->Index, 2u);
    ASSERT_NE(first->CurrentIpAddress, nullptr);
    EXPECT_STREQ(first->CurrentIpAddress->IpAddress.String, "10.0.0.1");
    EXPECT_STREQ(first->IpAddressList.IpMask.String, "255.255.255.0");
    IP_ADDR_STRING* second = first->IpAddressList.Next;
    ASSERT_NE(second, nullptr);
    EXPECT_GE(reinterpret_cast<unsigned char*>(second), buffer);
    // Strictly below size + 1 means the node may end exactly at the reported size but not beyond
    // it.
    EXPECT_LT(reinterpret_cast<unsigned char*>(second) + sizeof *second, buffer + size + 1);
    EXPECT_STREQ(second->IpAddress.String, "10.0.9.1");
    EXPECT_EQ(second->Next, nullptr);
    EXPECT_STREQ(first->GatewayList.IpAddress.String, "10.0.0.254");
    EXPECT_EQ(first->DhcpEnabled, 1u);
    EXPECT_STREQ(first->DhcpServer.IpAddress.String, "10.0.0.253");
    EXPECT_EQ(first->LeaseObtained, 1700000000);
    EXPECT_EQ(first->LeaseExpires, 1700003600);

    IP_ADAPTER_INFO* next = first->Next;
    // Records form an array as well as a linked list, so the second one directly follows the
    // first.
    ASSERT_EQ(next, first + 1);
    EXPECT_STREQ(next->AdapterName, "wlan0");
    EXPECT_EQ(next->CurrentIpAddress, nullptr);  // no address at all
    EXPECT_STREQ(next->IpAddressList.IpAddress.String, "0.0.0.0");
    EXPECT_STREQ(next->GatewayList.IpAddress.String, "0.0.0.0");
    EXPECT_STREQ(next->DhcpServer.IpAddress.String, "0.0.0.0");
    EXPECT_EQ(next->DhcpEnabled, 0u);
    EXPECT_EQ(next->LeaseObtained, 0);
    EXPECT_EQ(next->Next, nullptr);
    EXPECT_EQ(buffer[size], 0xcc) << "nothing written past the size reported";
}

// A record takes 640 bytes, so 15 adapters with one address each fit 9600 bytes exactly, while 16
// need 10240 and overflow. On overflow `size` returns the bytes needed, also when the buffer is
// null. An empty list is an error of its own, and a null size pointer is refused.
TEST(WriteAdapters, SizeRules) {
    ULONG size = 9600;
    unsigned char buffer[640];
    EXPECT_EQ(WriteAdapters({}, reinterpret_cast<PIP_ADAPTER_INFO>(buffer), &size), ERROR_NO_DATA);
    std::vector<Adapter> sixteen(16, MakeAdapter(1, "veth", {{Ip(1, 2, 3, 4), 0}}));
    std::vector<unsigned char> big(9600);
    // The size is both input and output, so it is set again before a call that depends on the
    // capacity.
    size = 9600;
    EXPECT_EQ(WriteAdapters(sixteen, reinterpret_cast<PIP_ADAPTER_INFO>(big.data()), &size), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 16 * 640u);
    std::vector<Adapter> fifteen(15, MakeAdapter(1, "veth", {{Ip(1, 2, 3, 4), 0}}));
    size = 9600;
    EXPECT_EQ(WriteAdapters(fifteen, reinterpret_cast<PIP_ADAPTER_INFO>(big.data()), &size), 0u);
    size = 0;
    EXPECT_EQ(WriteAdapters(fifteen, nullptr, &size), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 9600u);
    EXPECT_EQ(WriteAdapters(fifteen, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

// The name is cut to leave room for its terminator, and 20 hardware bytes are cut to 8. With no
// addresses, the single record fills the 640 bytes exactly.
TEST(WriteAdapters, CutsLongNamesAndHardwareAddresses) {
    Adapter a = MakeAdapter(1, std::string(300, 'n'), {});
    a.hardware.assign(20, 0x11);
    alignas(8) unsigned char buffer[640];
    ULONG size = sizeof buffer;
    ASSERT_EQ(WriteAdapters(std::span<const Adapter>(&a, 1), reinterpret_cast<PIP_ADAPTER_INFO>(buffer), &size), 0u);
    auto* r = reinterpret_cast<PIP_ADAPTER_INFO>(buffer);
    EXPECT_EQ(std::strlen(r->AdapterName), sizeof r->AdapterName - 1);
    EXPECT_EQ(r->AddressLength, 8u);
}

// The first call, with no buffer, fails on purpose and reports 4 bytes for the count plus one map
// per interface; the second call fills a buffer of that size.
TEST(WriteInterfaces, SizeQueryThenTable) {
    std::vector<Interface> list = {{1, "lo"}, {7, "east"}};
    ULONG size = 0;
    ASSERT_EQ(WriteInterfaces(list, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 4 + 2 * sizeof(IP_ADAPTER_INDEX_MAP));
    std::vector<unsigned char> buffer(size);
    auto* table = reinterpret_cast<PIP_INTERFACE_INFO>(buffer.data());
    ASSERT_EQ(WriteInterfaces(list, table, &size), 0u);
    ASSERT_EQ(table->NumAdapters, 2);
    EXPECT_EQ(table->Adapter[1].Index, 7u);
    EXPECT_EQ(std::u16string(table->Adapter[1].Name), u"east");
    size = 0;
    // Unlike the adapter list, an empty interface list is a success: the table is written with a
    // count of 0.
    ASSERT_EQ(WriteInterfaces({}, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    std::vector<unsigned char> one(size);
    ASSERT_EQ(WriteInterfaces({}, reinterpret_cast<PIP_INTERFACE_INFO>(one.data()), &size), 0u);
    EXPECT_EQ(reinterpret_cast<PIP_INTERFACE_INFO>(one.data())->NumAdapters, 0);
}

// The fields not given here stay zero, so rows differ only in what the sort and the table checks
// look at.
MIB_IPFORWARDROW Row(uint32_t dest, uint32_t mask, uint32_t hop, uint32_t ifIndex) {
    MIB_IPFORWARDROW r{};
    r.dwForwardDest = dest;
    r.dwForwardMask = mask;
    r.dwForwardNextHop = hop;
    r.dwForwardIfIndex = ifIndex;
    return r;
}

TEST(Routes, SortByDestinationAsANumberThenMaskAndHop) {
    std::vector<MIB_IPFORWARDROW> rows = {
        Row(Ip(192, 168, 0, 0), Ip(255, 255, 0, 0), 0, 2),
        Row(Ip(10, 0, 0, 0), Ip(255, 255, 255, 0), Ip(10, 0, 0, 9), 3),
        Row(Ip(10, 0, 0, 0), Ip(255, 255, 255, 0), Ip(10, 0, 0, 2), 3),
        Row(Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), 0, 2),
        Row(0, 0, Ip(10, 0, 0, 1), 2),
        Row(Ip(9, 255, 0, 0), Ip(255, 255, 0, 0), 0, 2),
    };
    SortRoutes(rows);
    std::vector<std::string> order;
    for (const auto& r : rows)
        order.push_back(Dotted(r.dwForwardDest) + "/" + Dotted(r.dwForwardMask) + ">" + Dotted(r.dwForwardNextHop));
    EXPECT_EQ(order, (std::vector<std::string>{
                         "0.0.0.0/0.0.0.0>10.0.0.1",
                         "9.255.0.0/255.255.0.0>0.0.0.0",
                         "10.0.0.0/255.0.0.0>0.0.0.0",
                         "10.0.0.0/255.255.255.0>10.0.0.2",
                         "10.0.0.0/255.255.255.0>10.0.0.9",
                         "192.168.0.0/255.255.0.0>0.0.0.0",
                     }));
}

// Two rows need 4 + 2 * 56 = 116 bytes, and one byte less is refused even though a buffer is
// given.
TEST(Routes, SizeQueryThenTable) {
    std::vector<MIB_IPFORWARDROW> rows = {Row(0, 0, Ip(10, 0, 0, 1), 2),
                                          Row(Ip(10, 0, 0, 0), Ip(255, 255, 255, 0), 0, 2)};
    ULONG size = 0;
    ASSERT_EQ(WriteRoutes(rows, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 4 + 2 * 56u);
    std::vector<unsigned char> buffer(size);
    auto* table = reinterpret_cast<PMIB_IPFORWARDTABLE>(buffer.data());
    ULONG small = size - 1;
    EXPECT_EQ(WriteRoutes(rows, table, &small), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_EQ(WriteRoutes(rows, table, &size), 0u);
    ASSERT_EQ(table->dwNumEntries, 2u);
    EXPECT_EQ(table->table[1].dwForwardDest, Ip(10, 0, 0, 0));
    size = 0;
    // An empty route table still asks for room for one row, 4 + 56 = 60 bytes.
    ASSERT_EQ(WriteRoutes({}, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 60u);
}

// The record takes 28 bytes and the echoed data follows it, so four bytes of data fill the 32-byte
// buffer exactly and 31 bytes are too few.
TEST(EchoReply, TheTracerouteBufferHoldsOneRecordAndFourBytes) {
    const uint8_t data[4] = {'a', 'b', 'c', 0};
    EchoAnswer answer{Ip(10, 0, 3, 2), IP_SUCCESS, 17, 61, data};
    alignas(8) unsigned char buffer[32];
    ASSERT_TRUE(WriteEchoReply(answer, buffer, sizeof buffer));
    auto* r = reinterpret_cast<PICMP_ECHO_REPLY>(buffer);
    EXPECT_EQ(r->Address, Ip(10, 0, 3, 2));
    EXPECT_EQ(r->RoundTripTime, 17u);
    EXPECT_EQ(r->DataSize, 4);
    EXPECT_EQ(r->Options.Ttl, 61);
    // Data points into the caller's own buffer, just behind the record, so it is valid only as
    // long as that buffer is.
    EXPECT_EQ(static_cast<unsigned char*>(r->Data.get()), buffer + 28);
    EXPECT_STREQ(static_cast<const char*>(r->Data.get()), "abc");
    EXPECT_FALSE(WriteEchoReply(answer, buffer, 31));

    EchoAnswer expired{Ip(10, 0, 0, 2), IP_TTL_EXPIRED_TRANSIT, 0, 64, {}};
    // Without data the bare 28 bytes are enough. The same buffer is used again, so `r` now reads
    // the new record, and the null Data shows that the earlier pointer was replaced.
    ASSERT_TRUE(WriteEchoReply(expired, buffer, 28));
    EXPECT_EQ(r->Status, static_cast<ULONG>(IP_TTL_EXPIRED_TRANSIT));
    EXPECT_EQ(r->DataSize, 0);
    EXPECT_EQ(r->Data.get(), nullptr);
}

}  // namespace
}  // namespace kalvora::net

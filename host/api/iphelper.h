// IP helper, ICMP and socket services: the records and operations the reports and the network
// probes call. Addresses are IPv4, 32 bits in network byte order.
//
// Record layouts follow the platform's 32-bit ones, which the callers' buffer arithmetic depends
// on (an ICMP_ECHO_REPLY is 28 bytes, an IP_ADAPTER_INFO 640). On this 64-bit build the pointer
// fields inside records that the services write into a caller's buffer are held as 32-bit
// self-relative offsets (RelativePtr below): they read like pointers (->, conversion to T*, test
// against null) and point into the same buffer.
//
// The socket names that the C library also declares (in_addr, hostent, inet_addr, inet_ntoa,
// gethostbyname) live in namespace kalvora::winsock and are made visible at global scope by a
// using-directive, so that a file including this header and the C library's network headers still
// compiles: there, include those headers first (or define KALVORA_WINSOCK_QUALIFIED before any
// include) and qualify (kalvora::winsock::in_addr against ::in_addr).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/api/types.h"

// A 32-bit pointer stored as the distance in bytes from the field itself to its target; 0 is
// null. Not copyable: a copy would point somewhere else. Take its value as T* instead.
// Default construction leaves it uninitialised, like the platform's raw records: zero them.
template <class T>
class RelativePtr {
public:
    RelativePtr() = default;
    RelativePtr(const RelativePtr&) = delete;
    RelativePtr& operator=(const RelativePtr&) = delete;

    // Points the field at target, or at nothing. The target lies in the same buffer; one farther
    // than 32 bits can tell is a caller's fault and stops the process rather than point astray.
    RelativePtr& operator=(T* target) {
        if (!target) {
            offset_ = 0;
            return *this;
        }
        ptrdiff_t distance = reinterpret_cast<const char*>(target) - reinterpret_cast<const char*>(this);
        if (distance < INT32_MIN || distance > INT32_MAX) __builtin_trap();
        offset_ = static_cast<int32_t>(distance);
        return *this;
    }
    RelativePtr& operator=(std::nullptr_t) {
        offset_ = 0;
        return *this;
    }

    T* get() const {
        if (offset_ == 0) return nullptr;
        return reinterpret_cast<T*>(const_cast<char*>(reinterpret_cast<const char*>(this)) + offset_);
    }
    operator T*() const { return get(); }
    T* operator->() const { return get(); }
    int32_t offset() const { return offset_; }

private:
    int32_t offset_;  // trivially default-constructed: zeroed buffers hold nulls
};

typedef ULONG IPAddr;
typedef ULONG IPMask;
typedef ULONG IP_STATUS;

// ---- Socket services ---------------------------------------------------------------------------

#ifndef MAKEWORD
#define MAKEWORD(low, high) ((WORD)(((BYTE)((DWORD_PTR)(low)&0xff)) | (((WORD)((BYTE)((DWORD_PTR)(high)&0xff))) << 8)))
#endif

// Socket error codes (last-error values of gethostbyname).
#define WSAEINVAL 10022L
#define WSAEFAULT 10014L
#define WSAVERNOTSUPPORTED 10092L
#define WSAHOST_NOT_FOUND 11001L
#define WSATRY_AGAIN 11002L
#define WSANO_RECOVERY 11003L
#define WSANO_DATA 11004L

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

// Starts the socket services; 0 on success. Version 2.2 (MAKEWORD(2, 2)) and below are accepted.
int WSAStartup(WORD versionRequested, LPWSADATA data);

namespace kalvora::winsock {

struct in_addr_bytes {
    UCHAR s_b1, s_b2, s_b3, s_b4;
};
struct in_addr_words {
    USHORT s_w1, s_w2;
};
union in_addr_parts {
    in_addr_bytes S_un_b;
    in_addr_words S_un_w;
    ULONG S_addr;
};
struct in_addr {
    union {
        in_addr_parts S_un;
        ULONG s_addr;  // the same 32 bits
    };
};
static_assert(sizeof(in_addr) == 4, "in_addr is one IPv4 address");

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;    // AF_INET (2)
    short h_length;      // 4
    char** h_addr_list;  // null-terminated list of 4-byte addresses, network byte order
};

inline constexpr ULONG kInaddrNone = 0xffffffffu;
inline constexpr short kAfInet = 2;

// The address of a dotted IPv4 text ("a.b.c.d", each part decimal, octal with 0 or hex with 0x;
// also the shorter forms "a.b.c", "a.b" and "a"), or INADDR_NONE. "255.255.255.255" gives
// INADDR_NONE too, as the platform documents.
ULONG inet_addr(const char* text);
// Dotted decimal text of an address, in a buffer of the calling thread valid until its next call.
char* inet_ntoa(in_addr address);
// The host entry of a name (IPv4 only; a dotted address gives itself), valid until the calling
// thread's next call, or null with the reason in the last-error code: WSAHOST_NOT_FOUND,
// WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA (a name without IPv4 address), WSAEFAULT (null name).
// A returned entry always has at least one address.
hostent* gethostbyname(const char* name);

}  // namespace kalvora::winsock

// A host file that includes the C library's network headers after this one defines
// KALVORA_WINSOCK_QUALIFIED first (or includes those headers before this one) and qualifies.
#ifndef KALVORA_WINSOCK_QUALIFIED
using namespace kalvora::winsock;  // NOLINT: the platform's global names for the program
#ifndef INADDR_NONE
#define INADDR_NONE 0xffffffffUL
#endif
#ifndef h_addr
#define h_addr h_addr_list[0]
#endif
#endif

typedef kalvora::winsock::in_addr IN_ADDR;
typedef kalvora::winsock::hostent HOSTENT;
typedef kalvora::winsock::hostent* PHOSTENT;

#ifndef AF_INET
#define AF_INET 2
#endif

// ---- ICMP ---------------------------------------------------------------------------------------

// IP status values (ICMP_ECHO_REPLY::Status and the last-error code of IcmpSendEcho).
#define IP_STATUS_BASE 11000
#define IP_SUCCESS 0
#define IP_BUF_TOO_SMALL 11001
#define IP_DEST_NET_UNREACHABLE 11002
#define IP_DEST_HOST_UNREACHABLE 11003
#define IP_DEST_PROT_UNREACHABLE 11004
#define IP_DEST_PORT_UNREACHABLE 11005
#define IP_NO_RESOURCES 11006
#define IP_BAD_OPTION 11007
#define IP_HW_ERROR 11008
#define IP_PACKET_TOO_BIG 11009
#define IP_REQ_TIMED_OUT 11010
#define IP_BAD_REQ 11011
#define IP_BAD_ROUTE 11012
#define IP_TTL_EXPIRED_TRANSIT 11013
#define IP_TTL_EXPIRED_REASSEM 11014
#define IP_PARAM_PROBLEM 11015
#define IP_SOURCE_QUENCH 11016
#define IP_OPTION_TOO_BIG 11017
#define IP_BAD_DESTINATION 11018
#define IP_GENERAL_FAILURE 11050

// Options of an echo request. Ttl 0 is never sent (IcmpSendEcho fails, see there).
struct IP_OPTION_INFORMATION {
    UCHAR Ttl;
    UCHAR Tos;
    UCHAR Flags;
    UCHAR OptionsSize;
    UCHAR* OptionsData;  // must be null: IP options are not supported
};
typedef IP_OPTION_INFORMATION* PIP_OPTION_INFORMATION;

// The options as they appear inside a reply record (32-bit layout).
struct IP_OPTION_INFORMATION32 {
    UCHAR Ttl;  // TTL of the received packet
    UCHAR Tos;
    UCHAR Flags;
    UCHAR OptionsSize;
    RelativePtr<UCHAR> OptionsData;  // always null
};
static_assert(sizeof(IP_OPTION_INFORMATION32) == 8, "options inside a reply are 8 bytes");

// One reply, as IcmpSendEcho stores it at the start of the reply buffer.
struct ICMP_ECHO_REPLY {
    IPAddr Address;       // who answered: the destination, or the router that sent an error
    ULONG Status;         // IP_SUCCESS, IP_TTL_EXPIRED_TRANSIT, IP_DEST_*_UNREACHABLE, ...
    ULONG RoundTripTime;  // milliseconds, from the kernel's receive time stamp
    USHORT DataSize;      // bytes of echoed data (0 for an error answer)
    USHORT Reserved;
    RelativePtr<void> Data;  // the echoed data, inside the same reply buffer after the record
    IP_OPTION_INFORMATION32 Options;
};
typedef ICMP_ECHO_REPLY* PICMP_ECHO_REPLY;
static_assert(sizeof(ICMP_ECHO_REPLY) == 28,
              "the traceroute's 32-byte buffer holds one 28-byte record and 4 data bytes");
static_assert(offsetof(ICMP_ECHO_REPLY, RoundTripTime) == 8 && offsetof(ICMP_ECHO_REPLY, Data) == 16,
              "32-bit reply layout");

// Opens an ICMP handle, or INVALID_HANDLE_VALUE with the last error ERROR_ACCESS_DENIED when this
// process may open neither an ICMP datagram socket nor a raw one.
HANDLE IcmpCreateFile();
// Sends one echo request and waits up to timeout ms for its answer. Returns the number of reply
// records stored in the reply buffer (1), or 0 with the last error set: IP_REQ_TIMED_OUT,
// ERROR_INVALID_PARAMETER (bad handle, a TTL of 0, options data given, a request larger than
// 65500 bytes), ERROR_INSUFFICIENT_BUFFER (replySize below sizeof(ICMP_ECHO_REPLY) + requestSize),
// IP_GENERAL_FAILURE (the request could not be sent). A TTL-expired or unreachable answer from a
// router counts as a reply: its record holds the router's address and the status, which is also
// the last-error code.
DWORD IcmpSendEcho(HANDLE icmpHandle, IPAddr destination, LPVOID requestData, WORD requestSize,
                   PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize, DWORD timeout);
// Closes an ICMP handle; nonzero on success, 0 with ERROR_INVALID_HANDLE for an unknown handle.
BOOL IcmpCloseHandle(HANDLE icmpHandle);

// ---- IP helper: adapters -------------------------------------------------------------------------

#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MAX_ADAPTER_NAME 128
#define ERROR_BUFFER_OVERFLOW 111L
#define MIB_IF_TYPE_OTHER 1
#define MIB_IF_TYPE_ETHERNET 6
#define MIB_IF_TYPE_PPP 23
#define MIB_IF_TYPE_LOOPBACK 24

struct IP_ADDRESS_STRING {
    char String[4 * 4];
};
typedef IP_ADDRESS_STRING IP_MASK_STRING;

struct IP_ADDR_STRING {
    RelativePtr<IP_ADDR_STRING> Next;
    IP_ADDRESS_STRING IpAddress;  // dotted text
    IP_MASK_STRING IpMask;        // dotted text
    DWORD Context;
};
typedef IP_ADDR_STRING* PIP_ADDR_STRING;
static_assert(sizeof(IP_ADDR_STRING) == 40, "32-bit IP_ADDR_STRING layout");

// One adapter; records follow each other in the caller's buffer, further address entries after them.
struct IP_ADAPTER_INFO {
    RelativePtr<IP_ADAPTER_INFO> Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];  // the interface name, e.g. "eth0"
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];  // hardware address
    DWORD Index;                               // interface index
    UINT Type;                                 // MIB_IF_TYPE_*
    UINT DhcpEnabled;
    RelativePtr<IP_ADDR_STRING> CurrentIpAddress;  // the first IPv4 address; null when there is none
    IP_ADDR_STRING IpAddressList;                  // all IPv4 addresses; "0.0.0.0" when there is none
    IP_ADDR_STRING GatewayList;                    // from the interface's default route; "0.0.0.0" when there is none
    IP_ADDR_STRING DhcpServer;                     // from the DHCP client's lease file; "0.0.0.0" when not known
    BOOL HaveWins;
    IP_ADDR_STRING PrimaryWinsServer;
    IP_ADDR_STRING SecondaryWinsServer;
    LONG LeaseObtained;  // seconds since 1970 (UTC), 0 without DHCP
    LONG LeaseExpires;   // seconds since 1970 (UTC), 0 without DHCP
};
typedef IP_ADAPTER_INFO* PIP_ADAPTER_INFO;
static_assert(sizeof(IP_ADAPTER_INFO) == 640, "the adapter report's 9600-byte buffer holds 15 records");
static_assert(9600 / sizeof(IP_ADAPTER_INFO) == 15 && 9600 % sizeof(IP_ADAPTER_INFO) == 0, "15 records");

// The adapters (every link but loopback, by interface index). 0 with the list in the buffer;
// ERROR_NO_DATA (232) when there is no adapter; ERROR_BUFFER_OVERFLOW (111) with *size set to
// the size needed when the list does not fit; ERROR_INVALID_PARAMETER when size is null.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, ULONG* size);

// ---- IP helper: interfaces -----------------------------------------------------------------------

struct IP_ADAPTER_INDEX_MAP {
    ULONG Index;
    WCHAR Name[MAX_ADAPTER_NAME];  // the interface name, UTF-16
};
static_assert(sizeof(IP_ADAPTER_INDEX_MAP) == 260, "index map layout");

struct IP_INTERFACE_INFO {
    LONG NumAdapters;
    IP_ADAPTER_INDEX_MAP Adapter[1];  // NumAdapters entries
};
typedef IP_INTERFACE_INFO* PIP_INTERFACE_INFO;

// The interfaces (every link, loopback included, by interface index). 0 with the table in the
// buffer; ERROR_INSUFFICIENT_BUFFER (122) with *size set when the buffer is null or too small;
// ERROR_INVALID_PARAMETER when size is null.
DWORD GetInterfaceInfo(PIP_INTERFACE_INFO ifTable, ULONG* size);

// ---- IP helper: routes ---------------------------------------------------------------------------

#define MIB_IPROUTE_TYPE_OTHER 1
#define MIB_IPROUTE_TYPE_INVALID 2
#define MIB_IPROUTE_TYPE_DIRECT 3
#define MIB_IPROUTE_TYPE_INDIRECT 4
#define MIB_IPPROTO_OTHER 1
#define MIB_IPPROTO_LOCAL 2
#define MIB_IPPROTO_NETMGMT 3
#define MIB_IPROUTE_METRIC_UNUSED ((DWORD)-1)

struct MIB_IPFORWARDROW {
    DWORD dwForwardDest;  // destination, network byte order
    DWORD dwForwardMask;  // network mask, network byte order
    DWORD dwForwardPolicy;
    DWORD dwForwardNextHop;  // gateway, network byte order; 0.0.0.0 for a route on the link
    DWORD dwForwardIfIndex;
    DWORD dwForwardType;   // MIB_IPROUTE_TYPE_*
    DWORD dwForwardProto;  // MIB_IPPROTO_*
    DWORD dwForwardAge;
    DWORD dwForwardNextHopAS;
    DWORD dwForwardMetric1;  // the route's priority
    DWORD dwForwardMetric2;
    DWORD dwForwardMetric3;
    DWORD dwForwardMetric4;
    DWORD dwForwardMetric5;
};
static_assert(sizeof(MIB_IPFORWARDROW) == 56, "fourteen 32-bit fields");

struct MIB_IPFORWARDTABLE {
    DWORD dwNumEntries;
    MIB_IPFORWARDROW table[1];  // dwNumEntries rows
};
typedef MIB_IPFORWARDTABLE* PMIB_IPFORWARDTABLE;
static_assert(offsetof(MIB_IPFORWARDTABLE, table) == 4, "rows follow the count");

// The main IPv4 routing table, one row per next hop. With order nonzero the rows are sorted by
// destination, mask, protocol, policy and next hop (as numbers in host order), then interface
// index and metric. 0 with the table in the buffer; ERROR_INSUFFICIENT_BUFFER (122) with *size
// set when the buffer is null or too small; ERROR_INVALID_PARAMETER when size is null. The call
// that follows a size query within two seconds, with a buffer of the size reported and the same
// order flag, receives the very table that was measured.
DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE ipForwardTable, ULONG* size, BOOL order);

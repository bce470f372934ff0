// The Linux backend: ICMP sockets, rtnetlink dumps, the C library's resolver and libsystemd's
// machine id.
// The C library's network headers meet the platform's socket names in this file: define that
// those stay qualified (winsock::), so that no order of the includes below makes them ambiguous.
#define KALVORA_WINSOCK_QUALIFIED
#include "host/net/linux.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/api/kernel.h"
#include "host/kernel/errors.h"
#include "host/kernel/systemd.h"
#include "host/kernel/trace.h"
#include "host/kernel/wait.h"
#include "host/net/backend.h"
#include "host/net/icmp.h"
#include "host/net/leases.h"
#include "host/net/netlink.h"
#include "host/net/tables.h"

namespace kalvora::net {
namespace {

constexpr uint32_t kMainTable = RT_TABLE_MAIN;
// The lifetime the kernel reports for an address that never expires. BuildAdapter also starts its
// search for the lowest metric from it.
constexpr uint32_t kForever = 0xffffffffu;
// Used when the caller passes no options. NoteEcho in backend.cpp assumes the same 128 for such a
// request, so the two must change together.
constexpr uint8_t kDefaultTtl = 128;
// With 8 bytes of ICMP header and 20 of IP header this makes 65528 bytes, still within the 65535
// an IPv4 packet can hold.
constexpr WORD kMaxRequest = 65500;

// Kalvora's own application id for the machine-specific device id: the id handed out is derived
// from /etc/machine-id and this value by libsystemd, so the machine id itself is never shown.
constexpr sd_id128_t kApplicationId = SD_ID128_MAKE(73, a4, 51, bc, 5f, 26, 47, 20, 8c, 04, 59, 6d, dd, 07, 30, 66);

// Netmask in network byte order for a prefix length. For 24, 1 << 8 is 256, less one is 0xff,
// inverted 0xffffff00, and the swap puts the bytes in memory as ff ff ff 00. Length 0 is answered
// first because shifting a 32-bit value by 32 is undefined.
uint32_t MaskOf(uint8_t length) {
    if (length == 0) return 0;
    return __builtin_bswap32(length >= 32 ? 0xffffffffu : ~((1u << (32 - length)) - 1));
}

int64_t Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec;
}

// Heterogeneous comparisons for equal_range over lists sorted by interface index.
struct ByIndex {
    // equal_range compares element with index and index with element, so both overloads are
    // needed.
    bool operator()(const netlink::Address& a, uint32_t index) const { return a.index < index; }
    bool operator()(uint32_t index, const netlink::Address& a) const { return index < a.index; }
};
struct ByOif {
    bool operator()(const netlink::Route& r, uint32_t index) const { return r.oif < index; }
    bool operator()(uint32_t index, const netlink::Route& r) const { return index < r.oif; }
};

UINT AdapterType(uint16_t arphrd) {
    switch (arphrd) {
    case ARPHRD_ETHER: return MIB_IF_TYPE_ETHERNET;
    case ARPHRD_PPP: return MIB_IF_TYPE_PPP;
    case ARPHRD_LOOPBACK: return MIB_IF_TYPE_LOOPBACK;
    default: return MIB_IF_TYPE_OTHER;
    }
}

// Storage behind one hostent. The entry points into name, aliases and list, and list points into
// addresses, so the pointers must be set again whenever the vectors or the name change.
struct HostEntry {
    std::string name;
    std::vector<std::array<char, 4>> addresses;
    std::vector<char*> list;
    char* aliases[1] = {nullptr};
    winsock::hostent entry{};
};

// One instance serves all threads. mutex_ guards handles_ and routes_ and is held just for the
// lookup or exchange, not during an echo or a netlink dump, so a slow call does not hold up the
// others.
class LinuxBackend final : public Backend {
public:
    winsock::hostent* gethostbyname(const char* name) override;
    HANDLE IcmpCreateFile() override;
    DWORD IcmpSendEcho(HANDLE icmpHandle, IPAddr destination, LPVOID requestData, WORD requestSize,
                       PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize,
                       DWORD timeout) override;
    BOOL IcmpCloseHandle(HANDLE icmpHandle) override;
    DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, ULONG* size) override;
    DWORD GetInterfaceInfo(PIP_INTERFACE_INFO ifTable, ULONG* size) override;
    DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE ipForwardTable, ULONG* size, BOOL order) override;
    BOOL KernelIoControl(DWORD ioControlCode, LPVOID inBuf, DWORD inBufSize, LPVOID outBuf, DWORD outBufSize,
                         LPDWORD bytesReturned) override;

private:
    icmp::Socket* Find(HANDLE handle);

    std::mutex mutex_;
    // The key is the address of the socket it owns, so a lookup also tells whether a handle is one
    // that IcmpCreateFile gave out and that is still open.
    std::unordered_map<HANDLE, std::unique_ptr<icmp::Socket>> handles_;

    // The table a size query measured, kept for the call that follows it with a buffer of that
    // size: that call gets exactly the rows it was sized for (a route added in between cannot make
    // it fail), and a large table is not dumped twice. Kept for kSnapshotLife at most.
    struct Snapshot {
        RouteRows rows;
        // The order the size query asked for. The rows themselves stay in dump order, since
        // sorting happens in the caller's buffer.
        bool sorted = false;
        std::chrono::steady_clock::time_point taken;
    };
    std::optional<Snapshot> routes_;
};

constexpr std::chrono::seconds kSnapshotLife{2};

// getaddrinfo_a, so that the wait can be shown and sliced like every other; glibc's own timeouts
// bound it, and a lookup that outlasts kResolveLimit is given up (WSATRY_AGAIN).
constexpr std::chrono::seconds kResolveLimit{20};

winsock::hostent* LinuxBackend::gethostbyname(const char* name) {
    if (!name) {
        SetLastError(WSAEFAULT);
        return nullptr;
    }
    // The lookup must outlive a request that could not be cancelled: it is then left behind.
    struct Lookup {
        // A copy, because the resolver may still read the name after the caller's string is gone.
        std::string name;
        addrinfo hints{};
        gaicb request{};
    };
    auto lookup = std::make_unique<Lookup>();
    lookup->name = name;
    lookup->hints.ai_family = AF_INET;
    lookup->hints.ai_socktype = SOCK_STREAM;  // one entry per address
    lookup->hints.ai_flags = AI_CANONNAME;
    // The request points into the Lookup itself, so the object has to stay at one address until
    // the resolver is done with it.
    lookup->request.ar_name = lookup->name.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* request = &lookup->request;
    trace::Line("resolve: %s", name);
    // GAI_NOWAIT returns at once, and without a sigevent the end of the lookup is learned only by
    // polling gai_error below.
    int rc = getaddrinfo_a(GAI_NOWAIT, &request, 1, nullptr);
    if (rc == 0) {
        wait::Scope scope("Resolving name", kResolveLimit);
        auto deadline = wait::Clock::now() + kResolveLimit;
        // When the loop ends, rc holds the final result: 0, the resolver's own error, or EAI_AGAIN
        // for a lookup given up here.
        while ((rc = gai_error(request)) == EAI_INPROGRESS) {
            if (wait::Clock::now() >= deadline || wait::CloseRequested()) {
                int cancelled = gai_cancel(request);
                if (cancelled == EAI_ALLDONE) continue;                 // it finished meanwhile: take its answer
                if (cancelled != EAI_CANCELED) (void)lookup.release();  // the resolver still uses it
                rc = EAI_AGAIN;
                break;
            }
            // The 50 ms slice becomes 50,000,000 ns. The seconds field is fixed at 0, so kSlice
            // must stay below one second for tv_nsec to be valid.
            timespec slice{0, std::chrono::duration_cast<std::chrono::nanoseconds>(wait::kSlice).count()};
            // The result is ignored because gai_error decides on the next round. A signal ends the
            // suspend early, so a close request is noticed before the slice is over.
            const gaicb* waiting[1] = {request};
            (void)gai_suspend(waiting, 1, &slice);
            wait::Pump();
        }
    }
    // Translates the resolver's codes to the platform's. Codes without a case keep WSANO_RECOVERY.
    if (rc != 0) {
        DWORD error = WSANO_RECOVERY;
        switch (rc) {
        case EAI_NONAME: error = WSAHOST_NOT_FOUND; break;
        case EAI_AGAIN: error = WSATRY_AGAIN; break;
        case EAI_FAIL: error = WSANO_RECOVERY; break;
#ifdef EAI_NODATA
        case EAI_NODATA: error = WSANO_DATA; break;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY: error = WSANO_DATA; break;
#endif
        default: break;
        }
        trace::Line("resolve: %s failed: %s", name, gai_strerror(rc));
        SetLastError(error);
        return nullptr;
    }
    // The caller gets a pointer into this and frees nothing. It holds until the same thread's next
    // lookup reaches this point, while other threads have their own copy.
    thread_local HostEntry host;
    host.addresses.clear();
    host.name = name;
    for (addrinfo* ai = request->ar_result; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
        // getaddrinfo puts the canonical name on the first entry only. Without one, the name asked
        // for is kept.
        if (ai == request->ar_result && ai->ai_canonname) host.name = ai->ai_canonname;
        sockaddr_in sin;
        std::memcpy(&sin, ai->ai_addr, sizeof sin);
        std::array<char, 4> bytes;
        std::memcpy(bytes.data(), &sin.sin_addr.s_addr, 4);
        // Drops duplicates while keeping the resolver's order, so the first address stays its
        // first choice.
        if (std::find(host.addresses.begin(), host.addresses.end(), bytes) == host.addresses.end())
            host.addresses.push_back(bytes);
    }
    // Everything needed has been copied into host by now, so the resolver's list can go before
    // either return.
    freeaddrinfo(request->ar_result);
    if (host.addresses.empty()) {
        SetLastError(WSANO_DATA);
        return nullptr;
    }
    host.list.clear();
    // Pointers are taken only after the last push_back, because a growing vector moves its
    // elements and would leave earlier pointers dangling.
    for (auto& a : host.addresses)
        host.list.push_back(a.data());
    // h_addr_list has no count; readers stop at the null pointer.
    host.list.push_back(nullptr);
    host.entry.h_name = host.name.data();
    host.entry.h_aliases = host.aliases;
    host.entry.h_addrtype = winsock::kAfInet;
    host.entry.h_length = 4;
    host.entry.h_addr_list = host.list.data();
    trace::Line("resolve: %s is %s (%zu addresses)", name,
                Dotted(*reinterpret_cast<const uint32_t*>(host.addresses[0].data())).c_str(), host.addresses.size());
    return &host.entry;
}

HANDLE LinuxBackend::IcmpCreateFile() {
    auto socket = icmp::Socket::Open();
    if (!socket) {
        SetLastError(socket.error());
        return INVALID_HANDLE_VALUE;
    }
    auto owned = std::make_unique<icmp::Socket>(std::move(*socket));
    // Moving the unique_ptr into the map does not move the socket, so the address taken here
    // remains the handle.
    HANDLE handle = owned.get();
    std::lock_guard lock(mutex_);
    handles_.emplace(handle, std::move(owned));
    return handle;
}

// The map keeps ownership and the lock ends with this call, so the pointer is good only until the
// handle is closed. An unknown handle gives nullptr.
icmp::Socket* LinuxBackend::Find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second.get();
}

// Sends one request and returns the number of answers, 0 or 1. A router's error counts as an
// answer: a hop that reports an expired TTL returns 1 with that status as the last error, while a
// timeout returns 0.
DWORD LinuxBackend::IcmpSendEcho(HANDLE icmpHandle, IPAddr destination, LPVOID requestData, WORD requestSize,
                                 PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize,
                                 DWORD timeout) {
    icmp::Socket* socket = Find(icmpHandle);
    // Null data is accepted only with size 0. A buffer too small for even the reply structure is a
    // bad parameter, whereas one that lacks room for the echoed data gets
    // ERROR_INSUFFICIENT_BUFFER below.
    if (!socket || !replyBuffer || replySize < sizeof(ICMP_ECHO_REPLY) || (!requestData && requestSize) ||
        requestSize > kMaxRequest) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (replySize < sizeof(ICMP_ECHO_REPLY) + requestSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    uint8_t ttl = kDefaultTtl;
    uint8_t tos = 0;
    if (requestOptions) {
        if (requestOptions->OptionsSize || requestOptions->OptionsData) {
            SetLastError(ERROR_INVALID_PARAMETER);  // IP options are not supported
            return 0;
        }
        ttl = requestOptions->Ttl;
        tos = requestOptions->Tos;
        // A host must not send a datagram with TTL 0 (RFC 1122, 3.2.1.7): refuse it here.
        if (ttl == 0) {
            trace::Line("icmp: echo to %s refused: TTL 0", Dotted(destination).c_str());
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    std::span<const uint8_t> data(static_cast<const uint8_t*>(requestData), requestData ? requestSize : 0);
    auto reply = socket->Echo(destination, data, ttl, tos, std::chrono::milliseconds(timeout));
    if (!reply) {
        SetLastError(reply.error());
        return 0;
    }
    // A peer may echo more than we sent: keep what fits.
    size_t room = replySize - sizeof(ICMP_ECHO_REPLY);
    // The checks above guarantee that room is at least requestSize, so the subtraction cannot wrap
    // and an echo of our own data is kept whole. For 32 bytes sent into a buffer with room for 40,
    // a 64-byte echo is cut to 40.
    std::span<const uint8_t> echoed(reply->data.data(), std::min(reply->data.size(), room));
    // The answer only views reply->data, so reply must live until the write below is done.
    EchoAnswer answer{reply->from, reply->status, reply->roundTripMs, reply->ttl, echoed};
    (void)WriteEchoReply(answer, replyBuffer, replySize);
    // Set last, so that nothing called before it can replace the status the caller reads.
    SetLastError(reply->status);
    return 1;
}

BOOL LinuxBackend::IcmpCloseHandle(HANDLE icmpHandle) {
    // Declared outside the locked block so that the socket is destroyed, and its descriptor
    // closed, after the mutex is released.
    std::unique_ptr<icmp::Socket> closing;
    {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(icmpHandle);
        if (it == handles_.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        closing = std::move(it->second);
        handles_.erase(it);
    }
    return TRUE;
}

DWORD LinuxBackend::GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, ULONG* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    // Records are built only when the caller's buffer holds them all.
    auto adapters = CollectAdapters("/", adapterInfo ? *size : 0);
    if (!adapters) return adapters.error();
    // Tested before the sizes are compared: with no adapters both are 0 and would look like a
    // complete list.
    if (adapters->count == 0) return ERROR_NO_DATA;
    // Fewer records than adapters means the room was too small and nothing was built, so only the
    // needed size is reported.
    if (adapters->adapters.size() != adapters->count) {
        *size = adapters->needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    return WriteAdapters(adapters->adapters, adapterInfo, size);
}

DWORD LinuxBackend::GetInterfaceInfo(PIP_INTERFACE_INFO ifTable, ULONG* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    auto interfaces = CollectInterfaces();
    if (!interfaces) return interfaces.error();
    return WriteInterfaces(*interfaces, ifTable, size);
}

// Serves the usual pair of calls: the first learns the size and leaves a snapshot, the second
// passes a buffer and gets those rows. A call the snapshot does not suit reads the routes afresh.
DWORD LinuxBackend::GetIpForwardTable(PMIB_IPFORWARDTABLE ipForwardTable, ULONG* size, BOOL order) {
    if (!size) return ERROR_INVALID_PARAMETER;
    const bool sorted = order != FALSE;
    std::optional<Snapshot> kept;
    {
        std::lock_guard lock(mutex_);
        // Takes the snapshot out whether or not it will fit, so one snapshot serves at most one
        // call. Writing the rows empties them, so two threads must not share it.
        kept.swap(routes_);
    }
    auto now = std::chrono::steady_clock::now();
    if (kept && kept->sorted == sorted && now - kept->taken < kSnapshotLife && ipForwardTable &&
        *size >= RoutesSize(kept->rows.count))
        return WriteRouteRows(kept->rows, sorted, ipForwardTable, size);
    // Frees an unsuitable snapshot before the new dump, so that two large tables are not held
    // together.
    kept.reset();
    auto rows = CollectRoutes();
    if (!rows) return rows.error();
    DWORD result = WriteRouteRows(*rows, sorted, ipForwardTable, size);
    // WriteRouteRows leaves the rows untouched when the buffer is too small, so they can still be
    // moved into the snapshot. Its age counts from before the dump.
    if (result == ERROR_INSUFFICIENT_BUFFER) {
        std::lock_guard lock(mutex_);
        routes_ = Snapshot{std::move(*rows), sorted, now};
    }
    return result;
}

BOOL LinuxBackend::KernelIoControl(DWORD ioControlCode, LPVOID, DWORD, LPVOID outBuf, DWORD outBufSize,
                                   LPDWORD bytesReturned) {
    if (ioControlCode != IOCTL_HAL_GET_DEVICEID) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    auto id = DeviceId();
    if (!id) {
        SetLastError(id.error());
        return FALSE;
    }
    // Reported even when the buffer is missing or too small, so a caller can learn that 16 bytes
    // are needed.
    if (bytesReturned) *bytesReturned = static_cast<DWORD>(id->size());
    if (!outBuf || outBufSize < id->size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(outBuf, id->data(), id->size());
    return TRUE;
}

}  // namespace

// Works only from its arguments, the two clock readings included. It skips entries of other
// interfaces itself, so the spans may cover more than this link.
Adapter BuildAdapter(const netlink::Link& link, std::span<const netlink::Address> addresses,
                     std::span<const netlink::Route> routes, int64_t realtimeNow, int64_t monotonicNow) {
    Adapter a;
    a.index = link.index;
    a.name = link.name;
    a.hardware = link.hardware;
    a.type = AdapterType(link.type);
    const netlink::Address* dynamic = nullptr;
    for (const netlink::Address& address : addresses) {
        if (address.index != link.index) continue;
        a.addresses.push_back({address.address, MaskOf(address.prefix)});
        // An address with a finite lifetime was handed out by a DHCP client (static ones live for ever).
        if (!dynamic && address.haveCache && address.valid != kForever) dynamic = &address;
    }
    uint32_t bestMetric = kForever;
    bool routedByDhcp = false;
    for (const netlink::Route& r : routes) {
        if (r.oif != link.index) continue;
        if (r.protocol == RTPROT_DHCP) routedByDhcp = true;
        // The default route with the lowest metric gives the gateway: of metrics 600 and 100, the
        // one with 100 wins. Equal metrics keep the earlier route, and the test for no gateway yet
        // lets even a route with the highest possible metric be taken.
        if (r.dstLen == 0 && r.type == RTN_UNICAST && r.gateway != 0 && (a.gateway == 0 || r.priority < bestMetric)) {
            a.gateway = r.gateway;
            bestMetric = r.priority;
        }
    }
    // Either sign is enough. When only a route points to DHCP, there is no address lifetime to
    // work from and the lease times are not set.
    a.dhcp = dynamic != nullptr || routedByDhcp;
    if (dynamic) {
        // Cache stamps count hundredths of a second since boot; lifetimes are seconds left.
        int64_t updatedAgo = std::max<int64_t>(monotonicNow - dynamic->updated / 100, 0);
        // With 1000 s since boot and a stamp of 40000, the address was updated at 400 s, so 600 s
        // ago: the lease began at the present time less 600. The clamp to 0 above keeps the start
        // from lying in the future.
        a.leaseObtained = static_cast<int32_t>(realtimeNow - updatedAgo);
        a.leaseExpires = static_cast<int32_t>(realtimeNow + dynamic->valid);
    }
    return a;
}

MIB_IPFORWARDROW BuildRouteRow(const netlink::Route& r) {
    MIB_IPFORWARDROW row{};
    row.dwForwardMask = MaskOf(r.dstLen);
    // Clears host bits beyond the prefix. Both values are in network byte order, so they can be
    // combined directly.
    row.dwForwardDest = r.dst & row.dwForwardMask;
    row.dwForwardNextHop = r.gateway;
    row.dwForwardIfIndex = r.oif;
    switch (r.type) {
    // A route with a gateway goes through another router; without one the destination is on the
    // link itself.
    case RTN_UNICAST: row.dwForwardType = r.gateway ? MIB_IPROUTE_TYPE_INDIRECT : MIB_IPROUTE_TYPE_DIRECT; break;
    case RTN_BLACKHOLE:
    case RTN_UNREACHABLE:
    // These three route types refuse traffic instead of forwarding it.
    case RTN_PROHIBIT: row.dwForwardType = MIB_IPROUTE_TYPE_INVALID; break;
    default: row.dwForwardType = MIB_IPROUTE_TYPE_OTHER; break;
    }
    switch (r.protocol) {
    case RTPROT_KERNEL: row.dwForwardProto = MIB_IPPROTO_LOCAL; break;
    case RTPROT_BOOT:
    case RTPROT_STATIC: row.dwForwardProto = MIB_IPPROTO_NETMGMT; break;
    // Routes installed by a DHCP client or a routing daemon end up here.
    default: row.dwForwardProto = MIB_IPPROTO_OTHER; break;
    }
    row.dwForwardMetric1 = r.priority;
    row.dwForwardMetric2 = row.dwForwardMetric3 = row.dwForwardMetric4 = row.dwForwardMetric5 =
        MIB_IPROUTE_METRIC_UNUSED;
    return row;
}

// Gives either a record for each adapter or, when room is too small, just the count and the size
// needed. Callers tell the two apart by comparing count with the number of records.
std::expected<AdapterList, DWORD> CollectAdapters(const std::string& leaseRoot, ULONG room) {
    auto socket = netlink::Socket::Open();
    if (!socket) return std::unexpected(kernel::ErrorFromErrno(socket.error()));
    auto links = socket->Links();
    if (!links) return std::unexpected(kernel::ErrorFromErrno(links.error()));
    auto addresses = socket->Ipv4Addresses();
    if (!addresses) return std::unexpected(kernel::ErrorFromErrno(addresses.error()));
    // Removed before anything is counted, so loopback links add neither to the count nor to the
    // size.
    std::erase_if(*links, [](const netlink::Link& link) { return (link.flags & IFF_LOOPBACK) != 0; });
    std::sort(links->begin(), links->end(), [](const auto& x, const auto& y) { return x.index < y.index; });
    // Each link's addresses side by side, in the order of the dump (the first is the current one).
    std::stable_sort(addresses->begin(), addresses->end(),
                     [](const auto& x, const auto& y) { return x.index < y.index; });
    // A binary search, correct only because the addresses were sorted by index just above.
    auto of = [](auto& list, uint32_t index) { return std::equal_range(list.begin(), list.end(), index, ByIndex{}); };

    // The size every record needs is known from the links and addresses alone: a buffer that is
    // too small is answered before a route is read or a record built.
    AdapterList result;
    result.count = links->size();
    size_t bytes = links->size() * sizeof(IP_ADAPTER_INFO);
    for (const netlink::Link& link : *links) {
        auto [first, last] = of(*addresses, link.index);
        // IP_ADAPTER_INFO has room for one address itself; each further one takes an
        // IP_ADDR_STRING. A link with three addresses adds two of them, a link with one or none
        // adds nothing.
        if (last - first > 1) bytes += static_cast<size_t>(last - first - 1) * sizeof(IP_ADDR_STRING);
    }
    result.needed = static_cast<ULONG>(bytes);
    if (links->empty() || bytes > room) return result;

    // Only the routes that tell a gateway (the links' default routes) or a DHCP client (what it
    // installed) are kept; the others are skipped by their header.
    auto routes = socket->Ipv4Routes(kMainTable, [](const netlink::RouteSummary& h) {
        return (h.dstLen == 0 && h.type == RTN_UNICAST) || h.protocol == RTPROT_DHCP;
    });
    if (!routes) return std::unexpected(kernel::ErrorFromErrno(routes.error()));
    // A stable sort keeps routes of one link in dump order, which decides between default routes
    // of equal metric in BuildAdapter.
    std::stable_sort(routes->begin(), routes->end(), [](const auto& x, const auto& y) { return x.oif < y.oif; });
    // Both clocks are read once, so the lease times of all adapters are worked out from the same
    // moment.
    int64_t realtimeNow = Seconds(CLOCK_REALTIME);
    int64_t monotonicNow = Seconds(CLOCK_MONOTONIC);
    result.adapters.reserve(links->size());
    for (const netlink::Link& link : *links) {
        auto [firstAddress, lastAddress] = of(*addresses, link.index);
        auto [firstRoute, lastRoute] = std::equal_range(routes->begin(), routes->end(), link.index, ByOif{});
        Adapter a = BuildAdapter(link, std::span<const netlink::Address>(firstAddress, lastAddress),
                                 std::span<const netlink::Route>(firstRoute, lastRoute), realtimeNow, monotonicNow);
        // Lease files are searched only for adapters that show signs of DHCP. Finding no server is
        // not an error; the field then keeps its initial value.
        if (a.dhcp)
            if (auto server = leases::Find(leaseRoot, a.index, a.name)) a.dhcpServer = *server;
        result.adapters.push_back(std::move(a));
    }
    return result;
}

// Unlike CollectAdapters, this keeps loopback links. Sorting by index makes the order independent
// of the dump.
std::expected<std::vector<Interface>, DWORD> CollectInterfaces() {
    auto socket = netlink::Socket::Open();
    if (!socket) return std::unexpected(kernel::ErrorFromErrno(socket.error()));
    auto links = socket->Links();
    if (!links) return std::unexpected(kernel::ErrorFromErrno(links.error()));
    std::vector<Interface> interfaces;
    for (const netlink::Link& link : *links)
        interfaces.push_back({link.index, link.name});
    std::sort(interfaces.begin(), interfaces.end(), [](const auto& x, const auto& y) { return x.index < y.index; });
    return interfaces;
}

// Rows go into chunks of fixed capacity. A full chunk is followed by a new one and never regrown,
// so adding to a large table copies no earlier rows, and WriteRouteRows can free the chunks one by
// one.
void RouteRows::Add(const MIB_IPFORWARDROW& row) {
    if (chunks.empty() || chunks.back().size() == kChunkRows) {
        chunks.emplace_back();
        chunks.back().reserve(kChunkRows);
    }
    chunks.back().push_back(row);
    ++count;
}

std::expected<RouteRows, DWORD> CollectRoutes() {
    auto socket = netlink::Socket::Open();
    if (!socket) return std::unexpected(kernel::ErrorFromErrno(socket.error()));
    RouteRows rows;
    // Reused for each message, so its storage is not allocated again for every route.
    std::vector<netlink::Route> one;
    auto done = socket->Dump(RTM_GETROUTE, AF_INET, static_cast<uint8_t>(kMainTable),
                             [&](uint16_t type, std::span<const uint8_t> payload) {
                                 // Type 0 means that what came before is void: collection starts
                                 // again from nothing, so no route is listed twice.
                                 if (type == 0) {
                                     rows = RouteRows{};
                                     return;
                                 }
                                 if (type != RTM_NEWROUTE) return;
                                 one.clear();
                                 // A message that cannot be parsed is skipped and the dump goes
                                 // on.
                                 if (!netlink::ParseRoute(payload, one)) return;
                                 for (const netlink::Route& r : one)
                                     if (r.table == kMainTable) rows.Add(BuildRouteRow(r));
                             });
    if (!done) return std::unexpected(kernel::ErrorFromErrno(done.error()));
    return rows;
}

// Consumes rows on success: they are copied out and the list is left empty. When the buffer is
// missing or too small, rows stay as they are and size receives what is needed.
DWORD WriteRouteRows(RouteRows& rows, bool sorted, PMIB_IPFORWARDTABLE buffer, ULONG* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    const ULONG needed = RoutesSize(rows.count);
    if (!buffer || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    buffer->dwNumEntries = static_cast<DWORD>(rows.count);
    // An empty table still has its first row cleared, so a caller that looks at it finds zeros and
    // not old buffer contents.
    if (rows.count == 0) std::memset(buffer->table, 0, sizeof(MIB_IPFORWARDROW));
    MIB_IPFORWARDROW* out = buffer->table;
    for (auto& chunk : rows.chunks) {
        out = std::copy(chunk.begin(), chunk.end(), out);
        // Swapping with an empty vector gives the memory back, whereas clear() would keep the
        // capacity.
        std::vector<MIB_IPFORWARDROW>().swap(chunk);  // released now: the table is held once
    }
    rows = RouteRows{};
    // Sorted in place in the caller's buffer, with the row count taken from how far out has
    // advanced.
    if (sorted) SortRoutes(std::span<MIB_IPFORWARDROW>(buffer->table, static_cast<size_t>(out - buffer->table)));
    *size = needed;
    return NO_ERROR;
}

// The same machine and application id give the same 16 bytes each time. Whatever the reason for a
// failure, callers see ERROR_NOT_SUPPORTED; the cause goes only to the trace.
std::expected<std::array<uint8_t, 16>, DWORD> DeviceId() {
    sd_id128_t id;
    int rc = sd::id128_get_machine_app_specific(kApplicationId, &id);
    if (rc < 0) {
        trace::Line("device id: no machine id (%s)", sd::ErrorText(rc).c_str());
        return std::unexpected(DWORD{ERROR_NOT_SUPPORTED});
    }
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), id.bytes, bytes.size());
    return bytes;
}

Backend& Linux() {
    // Built on first use, which C++ makes thread-safe, so Current() can fall back to it without
    // any earlier set-up.
    static LinuxBackend backend;
    return backend;
}

}  // namespace kalvora::net

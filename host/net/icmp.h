// ICMP echo over Linux sockets: Socket owns the descriptor and one request/answer exchange at a
// time; host/net/icmp_parse.h matches what it receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "host/api/types.h"
#include "host/kernel/unique_fd.h"
#include "host/net/icmp_parse.h"

namespace kalvora::net::icmp {

struct Reply {
    uint32_t from = 0;
    ULONG status = 0;
    ULONG roundTripMs = 0;
    uint8_t ttl = 0;
    std::vector<uint8_t> data;
};

class Socket {
public:
    enum class Kind { Datagram, Raw };

    // Error: ERROR_ACCESS_DENIED when neither kind may be opened, else another system error code.
    static std::expected<Socket, DWORD> Open();

    Kind kind() const { return kind_; }

    // Sends one echo request with this TTL (1..255) and TOS and waits up to timeout for its
    // answer, in slices of at most kalvora::wait::kSlice with the wait shown. Error: the IP status
    // (IP_REQ_TIMED_OUT, IP_DEST_*_UNREACHABLE for a send the kernel refused at once,
    // IP_GENERAL_FAILURE).
    std::expected<Reply, ULONG> Echo(uint32_t destination, std::span<const uint8_t> data, uint8_t ttl, uint8_t tos,
                                     std::chrono::milliseconds timeout);

private:
    Socket(kernel::UniqueFd fd, Kind kind, uint16_t id, uint16_t sequence)
        : fd_(std::move(fd)), kind_(kind), id_(id), sequence_(sequence) {}
    void Drain();
    // Reads what is queued; an answer for the probe, if one came. receivedNs: kernel time stamp.
    std::optional<Reply> ReadAvailable(const Probe& probe, int64_t sentNs);

    kernel::UniqueFd fd_;
    Kind kind_;
    uint16_t id_;
    uint16_t sequence_;
    int ttl_ = -1;
    int tos_ = -1;
};

}  // namespace kalvora::net::icmp

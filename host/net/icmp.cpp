/*
 * Sends ICMP echo requests and waits for what answers them, be it the target's reply or a router's
 * error. Socket::Open picks the kind of socket, and the rest of the code branches on that kind
 * where the two deliver answers differently. Echo is the exchange itself: it empties the queues,
 * sends under a new sequence number, then alternates between ReadAvailable and a short poll until
 * an answer, the deadline or a close request. ReadAvailable takes the bytes, TTL and time stamp
 * from the kernel and leaves the decision whether they are ours to the matchers. The sequence
 * number ties these steps together, so one Socket serves one Echo at a time.
 */
#include "host/net/icmp.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <linux/capability.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/api/iphelper.h"
#include "host/kernel/errors.h"
#include "host/kernel/rights.h"
#include "host/kernel/trace.h"
#include "host/kernel/wait.h"
#include "host/net/tables.h"

namespace kalvora::net::icmp {
namespace {

// Wall-clock time, because SO_TIMESTAMPNS stamps arrivals with the same clock and the two are
// subtracted.
int64_t RealtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

uint16_t RandomWord() {
    uint16_t v = 0;
    // GRND_NONBLOCK keeps an early call from hanging until the kernel's random pool is ready;
    // process id and time then stand in, which is enough to tell requests apart.
    if (getrandom(&v, sizeof v, GRND_NONBLOCK) != sizeof v) v = static_cast<uint16_t>(getpid() ^ RealtimeNs());
    return v;
}

const char* KindName(Socket::Kind kind) {
    return kind == Socket::Kind::Datagram ? "datagram" : "raw";
}

}  // namespace

std::expected<Socket, DWORD> Socket::Open() {
    // The datagram kind first: it needs no privilege. EACCES: this group is outside
    // net.ipv4.ping_group_range; EPERM: a security module refused; EAFNOSUPPORT and
    // EPROTONOSUPPORT: a kernel built without ICMP datagram sockets. Each of them leaves the raw
    // kind to try; anything else (descriptors or memory exhausted) is the answer.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        // Failures of these options are tolerated: without IP_RECVTTL the reply's TTL stays 0, and
        // without a time stamp ReadAvailable uses the moment of reading.
        int one = 1;
        (void)::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &one, sizeof one);
        (void)::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &one, sizeof one);
        (void)::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        trace::Line("icmp: opened a datagram socket");
        // Identifier 0 is a placeholder, as the kernel writes its own into each request sent on
        // this kind of socket.
        return Socket(kernel::UniqueFd(fd), Kind::Datagram, 0, RandomWord());
    }
    // Saved at once, since the calls below may overwrite errno and both failures are reported
    // together.
    const int datagramError = errno;
    if (datagramError != EACCES && datagramError != EPERM && datagramError != EAFNOSUPPORT &&
        datagramError != EPROTONOSUPPORT) {
        trace::Line("icmp: no datagram socket (%s)", std::strerror(datagramError));
        return std::unexpected(kernel::ErrorFromErrno(datagramError));
    }
    // The raw kind: EPERM (or EACCES) without CAP_NET_RAW, which is effective only for this call.
    int rawError = 0;
    {
        kernel::RaisedRight right(CAP_NET_RAW, "the raw ICMP socket");
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        // Read before the closing brace, where dropping the right may change errno.
        rawError = errno;
    }
    if (fd < 0) {
        trace::Line("icmp: no datagram socket (%s) and no raw socket (%s)", std::strerror(datagramError),
                    std::strerror(rawError));
        return std::unexpected(kernel::ErrorFromErrno(rawError));
    }
    // Only echo replies and the errors that can answer a request reach us.
    icmp_filter filter{};
    // A set bit blocks that message type, hence the inversion: types 0, 3, 4, 11 and 12 give
    // 0x1819, and the filter becomes 0xffffe7e6. MatchRaw checks the type again, so a filter that
    // could not be set only costs extra reads.
    filter.data = ~((1u << kEchoReply) | (1u << kDestUnreachable) | (1u << kSourceQuench) | (1u << kTimeExceeded) |
                    (1u << kParameterProblem));
    (void)::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    trace::Line("icmp: opened a raw socket");
    // Nothing sorts the replies by process here, so the random identifier is what first separates
    // ours from another program's.
    return Socket(kernel::UniqueFd(fd), Kind::Raw, RandomWord(), RandomWord());
}

// Throws away answers left from earlier requests, so that Echo's bounded reads are not spent on
// them. The error queue is separate and needs its own loop; MSG_DONTWAIT ends each loop once its
// queue is empty.
void Socket::Drain() {
    uint8_t scratch[2048];
    while (::recv(fd_.Get(), scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
    }
    if (kind_ == Kind::Datagram)
        while (::recv(fd_.Get(), scratch, sizeof scratch, MSG_DONTWAIT | MSG_ERRQUEUE) >= 0) {
        }
}

std::optional<Reply> Socket::ReadAvailable(const Probe& probe, int64_t sentNs) {
    // 576 bytes is the most a router quotes; a reply echoes at most what we sent.
    std::vector<uint8_t> buffer(std::max<size_t>(probe.data.size() + 128, 1024));
    // Outlives each receiveOnce call, which reads the extended error in place here; the alignment
    // is what cmsghdr access needs.
    alignas(cmsghdr) uint8_t control[512];
    // The two layers of optional differ: an empty outer one means the queue has nothing more, an
    // empty inner one means a message was taken but is not our answer, so reading goes on.
    auto receiveOnce = [&](int flags) -> std::optional<std::optional<Reply>> {
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        sockaddr_in from{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd_.Get(), &msg, flags | MSG_DONTWAIT);
        if (n < 0) return std::nullopt;  // nothing more queued (or an error to give up on)
        int64_t receivedNs = 0;
        int ttl = 0;
        const sock_extended_err* error = nullptr;
        uint32_t offender = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            // Guards the subtraction, which would wrap to a huge length for a cmsg_len below the
            // header's size.
            size_t length = c->cmsg_len >= CMSG_LEN(0) ? c->cmsg_len - CMSG_LEN(0) : 0;
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS && length >= sizeof(timespec)) {
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                receivedNs = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && length >= sizeof(int)) {
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR &&
                       length >= sizeof(sock_extended_err)) {
                error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
                // The address of the router that reported the error follows the structure;
                // offender stays 0 unless it is an IPv4 address.
                if (length >= sizeof(sock_extended_err) + sizeof(sockaddr_in)) {
                    sockaddr_in who;
                    std::memcpy(&who, CMSG_DATA(c) + sizeof(sock_extended_err), sizeof who);
                    if (who.sin_family == AF_INET) offender = who.sin_addr.s_addr;
                }
            }
        }
        // A datagram longer than the buffer is cut: a reply is then no longer ours to compare.
        if (msg.msg_flags & MSG_TRUNC) return std::optional<Reply>{};
        std::span<const uint8_t> bytes(buffer.data(), static_cast<size_t>(n));
        std::optional<Answer> answer;
        // Each source carries its facts elsewhere: queued errors in the ancillary data, raw
        // packets in their own IP header, datagram replies in ancillary TTL and the sender address
        // filled in below.
        if (flags & MSG_ERRQUEUE) {
            if (error) answer = MatchQueued(*error, offender, bytes, probe);
        } else if (kind_ == Kind::Raw) {
            answer = MatchRaw(bytes, probe);
        } else {
            answer = MatchDatagram(bytes, static_cast<uint8_t>(std::clamp(ttl, 0, 255)), probe);
            if (answer) answer->from = from.sin_addr.s_addr;
        }
        if (!answer) return std::optional<Reply>{};
        if (receivedNs == 0) receivedNs = RealtimeNs();
        // The wall clock may be set back between send and receive, so a negative difference counts
        // as 0. Whole milliseconds are kept: 12.9 ms is reported as 12, and anything under 1 ms as
        // 0.
        int64_t elapsed = std::max<int64_t>(receivedNs - sentNs, 0);
        Reply reply;
        reply.from = answer->from;
        reply.status = answer->status;
        reply.ttl = answer->ttl;
        reply.roundTripMs = static_cast<ULONG>(elapsed / 1000000);
        // Copied, because answer->data points into the local buffer.
        reply.data.assign(answer->data.begin(), answer->data.end());
        return std::optional<Reply>{std::move(reply)};
    };
    // Router errors are looked for first, then ordinary messages; a raw socket gets those errors
    // as ordinary packets and skips the first pass.
    for (int flags : {int{MSG_ERRQUEUE}, 0}) {
        if (flags == MSG_ERRQUEUE && kind_ != Kind::Datagram) continue;
        for (int reads = 0; reads < 256; ++reads) {  // bounded: a flood cannot hold us here
            auto got = receiveOnce(flags);
            if (!got) break;
            if (*got) return std::move(**got);
        }
    }
    return std::nullopt;
}

std::expected<Reply, ULONG> Socket::Echo(uint32_t destination, std::span<const uint8_t> data, uint8_t ttl, uint8_t tos,
                                         std::chrono::milliseconds timeout) {
    // ttl_ and tos_ remember what the socket has now. They start at -1, which no uint8_t equals,
    // so the first call sets both; a failed setsockopt leaves the old value and is tried again
    // next time.
    if (ttl_ != ttl) {
        int value = ttl;
        if (::setsockopt(fd_.Get(), IPPROTO_IP, IP_TTL, &value, sizeof value) == 0) ttl_ = ttl;
    }
    if (tos_ != tos) {
        int value = tos;
        if (::setsockopt(fd_.Get(), IPPROTO_IP, IP_TOS, &value, sizeof value) == 0) tos_ = tos;
    }
    Drain();
    // The sequence advances before use and wraps from 65535 to 0. The probe only views data, which
    // must stay valid until Echo returns.
    Probe probe{destination, id_, ++sequence_, data};
    std::vector<uint8_t> request = EchoRequest(id_, probe.sequence, data);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    std::string where = Dotted(destination);
    trace::Line("icmp: echo to %s ttl %u seq %u size %zu (%s)", where.c_str(), ttl, probe.sequence, data.size(),
                KindName(kind_));
    auto started = wait::Clock::now();
    // Taken before the send, so that a fast reply cannot be stamped earlier than its request. The
    // deadline uses started instead.
    int64_t sentNs = RealtimeNs();
    if (::sendto(fd_.Get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        int e = errno;
        trace::Line("icmp: send to %s failed: %s", where.c_str(), std::strerror(e));
        if (e == ENETUNREACH) return std::unexpected(ULONG{IP_DEST_NET_UNREACHABLE});
        if (e == EHOSTUNREACH) return std::unexpected(ULONG{IP_DEST_HOST_UNREACHABLE});
        if (e == EMSGSIZE) return std::unexpected(ULONG{IP_PACKET_TOO_BIG});
        return std::unexpected(ULONG{IP_GENERAL_FAILURE});
    }
    wait::Scope scope("Waiting for echo reply", timeout);
    auto deadline = started + timeout;
    for (;;) {
        // Reading comes before the deadline check, so an answer that arrived during the last slice
        // still counts, and a timeout of 0 still gets one look.
        if (auto reply = ReadAvailable(probe, sentNs)) {
            trace::Line("icmp: answer from %s status %lu rtt %lu ms seq %u", Dotted(reply->from).c_str(),
                        static_cast<unsigned long>(reply->status), static_cast<unsigned long>(reply->roundTripMs),
                        probe.sequence);
            return std::move(*reply);
        }
        auto now = wait::Clock::now();
        // Both ways out return IP_REQ_TIMED_OUT, so a caller cannot tell a close request from
        // silence by the status.
        if (now >= deadline || wait::CloseRequested()) break;  // a close request ends the wait
        auto slice = std::min<wait::Clock::duration>(deadline - now, wait::kSlice);
        // Rounded up, since a remainder of 0.4 ms cut to 0 would make poll return at once and the
        // loop spin.
        int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
        // POLLERR is reported without being asked for, so a queued router error also ends the
        // poll. The result is not needed: the next pass reads whatever is there.
        pollfd p{fd_.Get(), POLLIN, 0};
        (void)::poll(&p, 1, std::max(ms, 1));
        wait::Pump();
    }
    trace::Line("icmp: no answer from %s seq %u within %lld ms", where.c_str(), probe.sequence,
                static_cast<long long>(timeout.count()));
    return std::unexpected(ULONG{IP_REQ_TIMED_OUT});
}

}  // namespace kalvora::net::icmp

// The Linux clock left to chrony: a setting becomes one sample for chrony's SOCK reference clock
// (`refclock SOCK PATH` in chrony.conf), which chrony weighs against its other sources.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/kernel/clock_backend.h"
#include "host/kernel/clock_rows.h"
#include "host/kernel/trace.h"
#include "host/kernel/unique_fd.h"

namespace kalvora::kernel {
namespace {

// The datagram chrony's SOCK driver reads, in the machine's own layout and byte order: at system
// time `tv` the true time was `tv + offset`.
struct SockSample {
    timeval tv;
    double offset;  // seconds
    int pulse;      // 0: a time sample, not a pulse
    int leap;       // 0: no leap second announced
    int pad;
    int magic;
};
constexpr int kSockMagic = 0x534f434b;

constexpr ErrnoRow kChronyErrors[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},  // no such socket: chronyd without the refclock line
    {ENOTDIR, ERROR_FILE_NOT_FOUND},
    {ECONNREFUSED, kErrorConnectionRefused},  // the socket file is left, nobody reads it
    {EAGAIN, kErrorRetry},                    // chronyd does not keep up: its queue is full
};

class ChronyClock final : public ClockBackend {
public:
    explicit ChronyClock(std::string path) : path_(std::move(path)) {}

    int64_t NowMs() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
    }

    std::string Description() const override { return "chrony fed"; }
    bool MovesClock() const override { return false; }
    bool SaysWhyItFailed() const override { return true; }

    // Connecting a datagram socket sends nothing and asks what a sample's send would find: the
    // socket is there, this user may write it, somebody has it open for reading. Only a full
    // queue is not known before the sample is sent.
    std::optional<ClockRefusal> CannotSet() override {
        sockaddr_un addr{};
        if (!Address(addr)) return ClockRefusal{ERROR_INVALID_PARAMETER, "no usable chrony socket path"};
        const UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!fd) return std::nullopt;
        if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return std::nullopt;
        const int err = errno;
        trace::Line("clock: chrony socket %s beforehand: errno %d", path_.c_str(), err);
        const DWORD error = ChronyError(err);
        const char* why = error == ERROR_FILE_NOT_FOUND      ? "there is no such socket"
                          : error == ERROR_ACCESS_DENIED     ? "this user may not write it"
                          : error == kErrorConnectionRefused ? "nobody reads it (chronyd stopped?)"
                                                             : nullptr;
        if (!why) return std::nullopt;
        return ClockRefusal{error, "chrony cannot be fed through " + path_ + ": " + why};
    }

    std::optional<std::chrono::milliseconds> FreshnessBound() const override { return kChronyFreshness; }

    DWORD Set(int64_t unixMs) override { return SetMeasured(unixMs, std::chrono::nanoseconds{0}); }

    // The measurement: the reading as it arrived, against the system clock then.
    DWORD SetMeasured(int64_t unixMs, std::chrono::nanoseconds age) override {
        sockaddr_un addr{};
        if (!Address(addr)) return ERROR_INVALID_PARAMETER;

        const UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!fd) return Failed(errno);
        SockSample sample{};
        timeval now{};
        gettimeofday(&now, nullptr);
        const int64_t thenUs = static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_usec -
                               std::chrono::duration_cast<std::chrono::microseconds>(age).count();
        sample.tv.tv_sec = static_cast<time_t>(thenUs / 1'000'000);
        sample.tv.tv_usec = static_cast<suseconds_t>(thenUs % 1'000'000);
        sample.offset = static_cast<double>(unixMs * 1000 - thenUs) / 1e6;
        sample.magic = kSockMagic;
        ssize_t sent = sendto(fd.Get(), &sample, sizeof sample, MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        int err = errno;
        if (sent != static_cast<ssize_t>(sizeof sample)) return Failed(sent < 0 ? err : EMSGSIZE);
        trace::Line("clock: chrony fed offset %+.6f s at %lld.%06lld to %s", sample.offset,
                    static_cast<long long>(sample.tv.tv_sec), static_cast<long long>(sample.tv.tv_usec), path_.c_str());
        return 0;
    }

private:
    // The socket's address; false for a path no Unix socket takes.
    bool Address(sockaddr_un& addr) const {
        addr.sun_family = AF_UNIX;
        if (path_.empty() || path_.size() >= sizeof addr.sun_path) return false;
        std::memcpy(addr.sun_path, path_.data(), path_.size());
        return true;
    }

    DWORD Failed(int err) const {
        std::fprintf(stderr, "kalvora: cannot feed chrony through %s: %s\n", path_.c_str(), std::strerror(err));
        trace::Line("clock: chrony sample to %s failed, errno %d", path_.c_str(), err);
        return ChronyError(err);
    }

    std::string path_;
};

}  // namespace

std::span<const ErrnoRow> ChronyErrors() {
    return kChronyErrors;
}

DWORD ChronyError(int err) {
    return ErrorFromErrno(err, kChronyErrors);
}

std::unique_ptr<ClockBackend> MakeChronyClock(std::string socketPath) {
    return std::make_unique<ChronyClock>(std::move(socketPath));
}

// "chrony" alone feeds the default socket; a Unix socket's path holds at most 107 bytes.
ClockMade MakeChronyClockFrom(const ClockSetting& setting) {
    if (!setting.parameter) return MakeChronyClock(kDefaultChronySocket);
    if (setting.parameter->empty() || setting.parameter->size() > 107)
        return std::unexpected(std::string("--clock chrony:SOCKET needs a socket path of 1 to 107 bytes"));
    return MakeChronyClock(*setting.parameter);
}

}  // namespace kalvora::kernel

/*
 * Moves raw bytes over a descriptor, with poll() doing the waiting that the non-blocking
 * descriptor does not. Open configures a device and Adopt takes a ready descriptor; both set
 * O_NONBLOCK, on which Write's deadline and DiscardInput's draining depend. Failures while moving
 * bytes come back as errno values, while Open returns text.
 */
#include "host/sms/port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kalvora::sms {
namespace {

struct BaudEntry {
    int baud;
    speed_t speed;
};
// A speed_t constant need not equal its numeric rate, so rates are looked up here rather than
// cast.
constexpr BaudEntry kBauds[] = {
    {1200, B1200},     {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},   {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {921600, B921600}, {1000000, B1000000}, {3000000, B3000000}, {4000000, B4000000},
};

speed_t SpeedOf(int baud) {
    for (const BaudEntry& e : kBauds)
        if (e.baud == baud) return e.speed;
    // A rate outside the table, such as 14400, silently becomes 115200; KnownBaud tells the two
    // cases apart beforehand.
    return B115200;
}

}  // namespace

bool KnownBaud(int baud) {
    for (const BaudEntry& e : kBauds)
        if (e.baud == baud) return true;
    return false;
}

std::expected<Port, std::string> Port::Open(const std::string& path, int baud) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(path + ": " + std::strerror(errno));
    Port port(fd);
    // Exclusive use keeps a second program from reading our answers. A pty slave may refuse it.
    (void)::ioctl(fd, TIOCEXCL);
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;  // ignore modem-control lines: a pty has none
        tio.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        // With both at zero, read() returns at once with whatever is queued, leaving all waiting
        // to poll().
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ::cfsetispeed(&tio, SpeedOf(baud));
        ::cfsetospeed(&tio, SpeedOf(baud));
        // ENOTTY/EINVAL from a pseudo-terminal or a socket: the bytes still flow.
        (void)::tcsetattr(fd, TCSANOW, &tio);
        (void)::tcflush(fd, TCIOFLUSH);  // stale bytes from an earlier session
    }
    return port;
}

Port Port::Adopt(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return Port(fd);
}

// Tries to write before looking at the deadline, so data accepted at once succeeds even when it
// has passed. After an error, part of the data may already have gone out.
std::expected<void, int> Port::Write(std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        // A socket peer that went away must not raise SIGPIPE: send() says EPIPE instead.
        ssize_t n = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd_.Get(), data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return std::unexpected(errno);
        // The cast truncates: 0.7 ms left counts as 0 and ends in ETIMEDOUT.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(ETIMEDOUT);
        pollfd p{fd_.Get(), POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno != EINTR) return std::unexpected(errno);
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return std::unexpected(EIO);
    }
    return {};
}

void Port::DiscardInput() {
    if (!fd_) return;
    (void)::tcflush(fd_.Get(), TCIFLUSH);  // not a terminal: the loop below does it
    char buffer[4096];
    // Bounded to 64 reads, 262144 bytes at most, so a peer that keeps sending cannot hold the
    // caller here.
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::read(fd_.Get(), buffer, sizeof buffer);
        if (n <= 0) break;
    }
}

std::expected<size_t, int> Port::Read(std::span<char> buffer, std::chrono::milliseconds wait) {
    pollfd p{fd_.Get(), POLLIN, 0};
    int r;
    do {
        // A negative wait becomes 0, because poll() would take it as no time limit.
        r = ::poll(&p, 1, static_cast<int>(wait.count() < 0 ? 0 : wait.count()));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::unexpected(errno);
    if (r == 0) return size_t{0};
    // Hangup flags are not checked first, so bytes still queued are delivered before the closure
    // is reported. The buffer must not be empty: a zero-length read would look like a closed peer.
    const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return std::unexpected(EIO);  // the peer closed
    if (errno == EAGAIN || errno == EINTR) return size_t{0};
    return std::unexpected(errno);
}

}  // namespace kalvora::sms

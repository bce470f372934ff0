// The sockets a service talks to, stood in for by the test: the service manager's NOTIFY_SOCKET
// and chrony's SOCK reference clock.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace kalvora::testing {

// A datagram socket standing in for the service manager's.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~NotifySocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    // The messages received until one holds `wanted` (or `limit` passes), all of them.
    std::string Until(const std::string& wanted, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (received_.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) received_ += std::string(buffer, static_cast<size_t>(n)) + "\n";
        }
        return received_;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::string received_;
};

// A stand-in for chrony's SOCK reference clock: the offsets of the samples that reach it.
class SockClock {
public:
    explicit SockClock(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~SockClock() { ::close(fd_); }
    bool bound() const { return bound_; }
    // Every sample waiting now. chrony's layout: timeval, offset (s), pulse, leap, pad, magic.
    std::vector<double> Offsets() {
        struct {
            timeval tv;
            double offset;
            int pulse, leap, pad, magic;
        } sample{};
        std::vector<double> offsets;
        while (::recv(fd_, &sample, sizeof sample, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof sample))
            if (sample.magic == 0x534f434b) offsets.push_back(sample.offset);
        return offsets;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

}  // namespace kalvora::testing

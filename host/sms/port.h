// Descriptor I/O with a modem: a serial device or pseudo-terminal in raw mode, or any stream
// descriptor handed over (tests use a socketpair). Only moves bytes; knows nothing of AT.
#pragma once

#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "host/kernel/unique_fd.h"

namespace kalvora::sms {

class Port {
public:
    using Clock = std::chrono::steady_clock;

    // Opens `path` read-write without becoming its controlling terminal, and sets it raw at
    // `baud` with 8N1 and no flow control. A pty refuses some of these ioctls: only the failure
    // to open is fatal. The error names the device and the reason.
    static std::expected<Port, std::string> Open(const std::string& path, int baud);
    // Takes ownership of a connected stream descriptor (made non-blocking).
    static Port Adopt(int fd);

    // Writes all of `data` before `deadline`. Errors are errno values (ETIMEDOUT for a device that
    // takes nothing in time, EIO/EPIPE when it is gone).
    std::expected<void, int> Write(std::string_view data, Clock::time_point deadline);
    // Waits at most `wait` for bytes and reads what is there: 0 when nothing came. EOF and hangup
    // are EIO.
    std::expected<size_t, int> Read(std::span<char> buffer, std::chrono::milliseconds wait);

    // Drops what the device holds unread: the terminal's input queue, and anything a stream
    // has ready now.
    void DiscardInput();

    int Fd() const { return fd_.Get(); }

private:
    explicit Port(int fd) : fd_(fd) {}
    kernel::UniqueFd fd_;
};

// The termios speed for a baud rate; false for a rate the line discipline does not know.
bool KnownBaud(int baud);

}  // namespace kalvora::sms

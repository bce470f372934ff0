/*
 * Talks to a pseudo-terminal without ever blocking in read or write; waiting is left to poll.
 * ReadFor appends arriving bytes to buffer_, and Expect and Drain call it until their deadline,
 * then take text out of that buffer. What Expect leaves there is found by the next call.
 */
#include "tests/tools/modem-emulator/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kalvora::modem::testing {

PtyPeer::PtyPeer(const std::string& path) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return;
    termios tio{};
    if (::tcgetattr(fd_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
}

PtyPeer::~PtyPeer() {
    if (fd_ >= 0) ::close(fd_);
}

void PtyPeer::Send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // Nothing could be written, so wait up to a second for room; if none appears, the rest is
        // not sent.
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return;
    }
}

void PtyPeer::ReadFor(std::chrono::milliseconds period) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(period.count())) <= 0) return;
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
}

bool PtyPeer::Expect(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        size_t at = buffer_.find(text);
        if (at != std::string::npos) {
            // With "\r\nOK\r\n" buffered and "OK" expected, seen_ becomes "\r\nOK" and the last CR
            // LF stays in buffer_.
            seen_ = buffer_.substr(0, at + text.size());
            buffer_.erase(0, at + text.size());
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            seen_ = buffer_;
            return false;
        }
        // Short slices make the loop look at the clock and the buffer at least about every 100 ms.
        ReadFor(std::min(left, std::chrono::milliseconds(100)));
    }
}

std::string PtyPeer::Drain(std::chrono::milliseconds period) {
    auto deadline = std::chrono::steady_clock::now() + period;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        ReadFor(left);
    }
    std::string out;
    out.swap(buffer_);
    return out;
}

}  // namespace kalvora::modem::testing

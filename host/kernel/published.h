// Top-level windows seen across processes. A published window is a Unix datagram socket in the
// runtime folder (0700, so only this user reaches it), named from its class and title. Another
// process finds the window by connecting to that name and asks it to come forward by sending a
// "foreground" datagram. Every datagram carries the sender's credentials (SO_PASSCRED); those of
// another user are dropped, as is anything that is not a request.
//
// Names: "win-" + escaped class + "+" + escaped title (see EscapeName); names too long for a
// socket address are hashed. A socket file left behind by a killed process refuses connections;
// whoever meets such a file removes it, under a folder lock so that a live window is never removed.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "host/kernel/unique_fd.h"

namespace kalvora::kernel {

class PublishedWindow {
public:
    // Errors are errno values: EADDRINUSE when a live process already publishes that window.
    static std::expected<PublishedWindow, int> Publish(std::u16string_view cls, std::u16string_view title);

    PublishedWindow(PublishedWindow&& other) noexcept;
    PublishedWindow& operator=(PublishedWindow&& other) noexcept;
    PublishedWindow(const PublishedWindow&) = delete;
    PublishedWindow& operator=(const PublishedWindow&) = delete;
    ~PublishedWindow();

    // Readable (poll/epoll) when requests are waiting; non-blocking.
    int fd() const { return fd_.Get(); }

    // Reads every waiting datagram without blocking; returns how many were foreground requests
    // from this user (0 when none).
    int TakeForegroundRequests();

    // The socket's file, for traces.
    const std::string& path() const { return path_; }

private:
    PublishedWindow(int fd, std::string path, unsigned long long dev, unsigned long long ino);
    void Release();

    UniqueFd fd_;
    std::string path_;
    unsigned long long dev_ = 0, ino_ = 0;  // identity of our socket file, to remove only our own
};

// True when a live process publishes the window (stale socket files are removed on the way).
bool FindPublishedWindow(std::u16string_view cls, std::u16string_view title);

// Asks the process that publishes the window to come forward; false when none is reachable.
// The process that takes the request says so in its status row, with the asker's process id.
bool RequestForeground(std::u16string_view cls, std::u16string_view title);

// How many foreground requests this process has delivered so far.
int ForegroundRequestsDelivered();

}  // namespace kalvora::kernel

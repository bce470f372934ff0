// The terminal side of an emulated modem in tests: opens its pseudo-terminal raw, sends text and
// waits, bounded, for expected text.
#pragma once

#include <chrono>
#include <string>

namespace kalvora::modem::testing {

class PtyPeer {
public:
    explicit PtyPeer(const std::string& path);
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    void Send(const std::string& text);
    // Reads until `text` has arrived (true) or `limit` passed (false). What was read up to the
    // end of `text` is consumed; the rest stays for the next call.
    bool Expect(const std::string& text, std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
    // Reads for `period` and gives all that arrived (and everything not yet consumed).
    std::string Drain(std::chrono::milliseconds period);
    // Everything read by the last Expect up to its match, for failure messages.
    const std::string& Seen() const { return seen_; }

private:
    void ReadFor(std::chrono::milliseconds period);
    int fd_ = -1;
    std::string buffer_;
    std::string seen_;
};

}  // namespace kalvora::modem::testing

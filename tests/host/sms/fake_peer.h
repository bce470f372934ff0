// A scripted modem on the far side of a socketpair or a real pty, for the driver's tests. It
// reads what the driver writes, splits it into command lines (CR) and PDUs (Ctrl-Z), records
// them (an ESC as "<ESC>"), and answers each through the responder on its own thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/sms/port.h"

namespace kalvora::sms::testing {

class FakePeer {
public:
    // The bytes to answer a line with (without its CR / Ctrl-Z).
    using Responder = std::function<std::string(const std::string& line)>;

    // Over a socketpair; `driverSide` receives the other end.
    static std::unique_ptr<FakePeer> OverSocketpair(Port* driverSide);
    // Over a pty; the driver opens Path().
    static std::unique_ptr<FakePeer> OverPty();

    ~FakePeer();

    void SetResponder(Responder responder);
    // Answers: "OK" to everything, or the reply of the first entry whose key the line starts with;
    // "AT+CMGS=" gets the prompt, and its PDU "+CMGS: <reference>".
    static Responder Script(std::vector<std::pair<std::string, std::string>> replies, bool echo = false,
                            int reference = 7);

    void Send(const std::string& bytes);  // unsolicited bytes
    void Hangup();                        // closes our end
    std::vector<std::string> Received();
    void ClearReceived();
    // Waits (bounded) until `n` lines were received.
    bool WaitReceived(size_t n, int timeoutMs = 3000);
    const std::string& Path() const { return path_; }

    // True when the peer has nothing more to say for now: no byte of the driver's left unread,
    // no answer being made, nothing held. A test clock moves on only then.
    bool Quiet();
    // Keeps the peer from being quiet while alive (e.g. for answers trickled from another thread).
    class Hold {
    public:
        explicit Hold(FakePeer& peer) : peer_(peer) { ++peer_.busy_; }
        ~Hold() { --peer_.busy_; }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        FakePeer& peer_;
    };

private:
    explicit FakePeer(int fd);
    void Serve();

    int fd_;
    int wake_[2];
    std::string path_;
    std::mutex mutex_;
    Responder responder_;
    std::vector<std::string> received_;
    std::atomic<int> busy_{0};
    std::atomic<uint64_t> reads_{0};
    std::thread thread_;
};

}  // namespace kalvora::sms::testing

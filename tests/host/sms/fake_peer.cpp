/*
 * Plays the modem's side of a serial line for the driver's tests. One thread waits for bytes from
 * the driver, cuts them into lines, records each and sends back what the current responder makes
 * of it, while the test's threads send extra bytes, swap the responder and read the record. A
 * single mutex guards the responder, the record and the sending; two atomic counters let a test
 * clock ask, without that mutex, whether an answer is still under way. A pipe wakes the thread at
 * destruction, and the descriptors are closed only after it has ended.
 */
#include "tests/host/sms/fake_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kalvora::sms::testing {

FakePeer::FakePeer(int fd) : fd_(fd) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    responder_ = Script({});
    // Started last, since Serve uses the pipe and the responder at once.
    thread_ = std::thread([this] { Serve(); });
}

std::unique_ptr<FakePeer> FakePeer::OverSocketpair(Port* driverSide) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
    *driverSide = Port::Adopt(sv[0]);
    // From here on each end has one owner: the driver's port closes sv[0], the peer closes sv[1].
    // On failure `driverSide` is left as it was.
    return std::unique_ptr<FakePeer>(new FakePeer(sv[1]));
}

std::unique_ptr<FakePeer> FakePeer::OverPty() {
    int master = -1, slave = -1;
    char name[256];
    termios raw{};
    ::cfmakeraw(&raw);
    // Raw mode keeps the terminal layer from echoing the driver's bytes or translating CR and LF,
    // so both sides see exactly what was written.
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) return nullptr;
    ::close(slave);  // the driver opens it by name; the master keeps working meanwhile
    auto p = std::unique_ptr<FakePeer>(new FakePeer(master));
    p->path_ = name;
    return p;
}

FakePeer::~FakePeer() {
    // Serve waits without a time limit, so it has to be woken before the join. Closing the
    // descriptors first would leave it polling numbers that may already belong to something else.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
}

void FakePeer::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

FakePeer::Responder FakePeer::Script(std::vector<std::pair<std::string, std::string>> replies, bool echo,
                                     int reference) {
    return [replies = std::move(replies), echo, reference](const std::string& line) -> std::string {
        std::string out = echo ? line + "\r" : "";
        // The first match wins, so a more specific key must stand before a shorter one: "AT"
        // placed first would catch "AT+CSCA?" as well.
        for (const auto& [key, reply] : replies)
            if (line.starts_with(key)) return out + reply;
        if (line.starts_with("AT+CMGS=")) return out + "\r\n> ";
        // Commands begin with "AT", and T is no hex digit, so only a PDU gets here. An empty line
        // is excluded and receives the plain OK.
        if (!line.empty() && line.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos)
            return "\r\n+CMGS: " + std::to_string(reference) + "\r\n\r\nOK\r\n";  // the PDU
        return out + "\r\nOK\r\n";
    };
}

void FakePeer::Send(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    // A closed far end gives an error instead of SIGPIPE. A pty is not a socket, so send fails
    // there with ENOTSOCK and the bytes go out through write.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0 && errno == ENOTSOCK)
        (void)!::write(fd_, bytes.data(), bytes.size());
}

void FakePeer::Hangup() {
    std::lock_guard lock(mutex_);
    // Shut down but not closed: the descriptor stays valid for Serve, which keeps polling it until
    // the destructor.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::vector<std::string> FakePeer::Received() {
    std::lock_guard lock(mutex_);
    return received_;
}

void FakePeer::ClearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

bool FakePeer::WaitReceived(size_t n, int timeoutMs) {
    // Real time, not the test clock, because it waits for another thread to make progress.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (Received().size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool FakePeer::Quiet() {
    // A read between the two looks would leave the socket empty while its answer is still being
    // made: the count of reads tells.
    const uint64_t reads = reads_;
    if (busy_ > 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) return false;
    // Say 4 reads were counted at the start and Serve reads and answers during the poll: the count
    // is now 5, and the result is false even if the busy count is back at 0. The caller simply
    // asks again.
    return reads == reads_ && busy_ == 0;
}

void FakePeer::Serve() {
    // Kept across reads, so a line that arrives in several pieces is still recorded as one.
    std::string partial;
    char buf[512];
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) {
            // A hang-up is reported again by each poll, so without the pause this loop would spin.
            // It does not end the thread, as only the wake pipe does that.
            if (p[0].revents & (POLLHUP | POLLERR)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        Hold busy(*this);  // from before the read until the answers are sent
        ++reads_;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\n') continue;
            if (c == '\x1b') {  // leaves PDU input: recorded on its own, never answered
                partial.clear();
                std::lock_guard lock(mutex_);
                received_.push_back("<ESC>");
                continue;
            }
            if (c != '\r' && c != '\x1a') {
                partial += c;
                continue;
            }
            std::string line = std::move(partial);
            partial.clear();
            std::string reply;
            {
                // The responder runs under the mutex, so it must not call Send, Received or
                // SetResponder itself; the lock is released before the Send below, which takes it
                // again.
                std::lock_guard lock(mutex_);
                received_.push_back(line);
                reply = responder_ ? responder_(line) : std::string();
            }
            Send(reply);
        }
    }
}

}  // namespace kalvora::sms::testing

#include "tools/modem-emulator/emulator.h"

#include "tools/modem-emulator/modem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kalvora::modem {

namespace {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { Reset(); }
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Output for a terminal that does not read is kept up to this much, then dropped.
constexpr size_t kMaxPendingOutput = 1 << 20;

}  // namespace

struct Emulator::Impl {
    Impl(const Settings& settings, std::chrono::sys_seconds networkTime)
        : modem(settings, std::chrono::steady_clock::now(), networkTime) {}

    UniqueFd master;
    // The emulator keeps the terminal side open too, so that the line stays up (no hang-up on
    // the master side) between clients that open and close it.
    UniqueFd slave;
    UniqueFd stop;
    Modem modem;
    std::string pending;
    std::thread thread;

    void Run();
};

void Emulator::Impl::Run() {
    char buffer[4096];
    for (;;) {
        int timeout = -1;
        auto now = std::chrono::steady_clock::now();
        if (auto due = modem.NextDue()) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
            timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60000));
        }
        pollfd fds[2] = {{master.Get(), static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0},
                         {stop.Get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
        now = std::chrono::steady_clock::now();
        if (fds[0].revents & POLLIN) {
            ssize_t n = ::read(master.Get(), buffer, sizeof buffer);
            if (n > 0) modem.Feed(std::string_view(buffer, static_cast<size_t>(n)), now);
        }
        modem.Advance(now);
        std::string out = modem.TakeOutput();
        if (pending.size() + out.size() <= kMaxPendingOutput) pending += out;
        while (!pending.empty()) {
            ssize_t n = ::write(master.Get(), pending.data(), pending.size());
            if (n <= 0) break;  // full (EAGAIN): wait for POLLOUT
            pending.erase(0, static_cast<size_t>(n));
        }
    }
}

std::expected<std::unique_ptr<Emulator>, std::string> Emulator::Start(const Settings& settings) {
    auto networkTime = settings.networkTime.value_or(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    auto impl = std::make_unique<Impl>(settings, networkTime);

    impl->master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!impl->master) return std::unexpected(Errno("posix_openpt"));
    if (::grantpt(impl->master.Get()) != 0) return std::unexpected(Errno("grantpt"));
    if (::unlockpt(impl->master.Get()) != 0) return std::unexpected(Errno("unlockpt"));
    char name[256];
    if (::ptsname_r(impl->master.Get(), name, sizeof name) != 0) return std::unexpected(Errno("ptsname_r"));
    impl->slave = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!impl->slave) return std::unexpected(Errno(name));

    // Raw from the start: no echo or line editing by the terminal driver, whatever the client does.
    termios tio{};
    if (::tcgetattr(impl->slave.Get(), &tio) != 0) return std::unexpected(Errno("tcgetattr"));
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(impl->slave.Get(), TCSANOW, &tio) != 0) return std::unexpected(Errno("tcsetattr"));

    int flags = ::fcntl(impl->master.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(impl->master.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(Errno("fcntl"));
    impl->stop = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl->stop) return std::unexpected(Errno("eventfd"));

    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->Run(); });
    std::unique_ptr<Emulator> emulator(new Emulator(std::move(impl)));
    emulator->path_ = name;
    return emulator;
}

Emulator::Emulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Emulator::~Emulator() {
    uint64_t one = 1;
    if (::write(impl_->stop.Get(), &one, sizeof one) < 0) {
        // An eventfd write fails only when its counter is full, and then it is already signalled.
    }
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace kalvora::modem

#include "tools/modem-emulator/emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "host/kernel/unique_fd.h"
#include "tools/modem-emulator/modem.h"

namespace kalvora::modem {

namespace {

using kernel::UniqueFd;

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Output for a terminal that does not read is kept up to this much, then dropped.
constexpr size_t kMaxPendingOutput = 1 << 20;

}  // namespace

struct Emulator::Impl {
    Impl(const Settings& settings, std::chrono::sys_time<std::chrono::milliseconds> networkTime)
        : modem(settings, std::chrono::steady_clock::now(), networkTime) {}

    UniqueFd master;
    // The emulator keeps the terminal side open too, so that the line stays up (no hang-up on
    // the master side) between clients that open and close it.
    UniqueFd slave;
    UniqueFd stop;
    // With a socket path: the listening socket and its one client (a new connection replaces it).
    // The answers go to the link that spoke last, the pty or the client.
    UniqueFd listener;
    UniqueFd client;
    std::string socketPath;
    bool toClient = false;
    Modem modem;
    std::string pending;
    std::thread thread;

    void Run();
    void Accept();
    bool Read(int fd, std::chrono::steady_clock::time_point now);
    void Write();
};

void Emulator::Impl::Accept() {
    UniqueFd fd(::accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) return;
    client = std::move(fd);
    toClient = true;
    pending.clear();  // what was meant for an earlier link is not this client's
}

// False when the link has gone (end of file or an error other than "try again").
bool Emulator::Impl::Read(int fd, std::chrono::steady_clock::time_point now) {
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        const bool fromClient = fd == client.Get();
        if (fromClient != toClient) pending.clear();
        toClient = fromClient;
        modem.Feed(std::string_view(buffer, static_cast<size_t>(n)), now);
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

void Emulator::Impl::Write() {
    while (!pending.empty()) {
        ssize_t n = toClient ? ::send(client.Get(), pending.data(), pending.size(), MSG_NOSIGNAL)
                             : ::write(master.Get(), pending.data(), pending.size());
        if (n <= 0) break;  // full (EAGAIN): wait for POLLOUT
        pending.erase(0, static_cast<size_t>(n));
    }
}

void Emulator::Impl::Run() {
    for (;;) {
        int timeout = -1;
        auto now = std::chrono::steady_clock::now();
        if (auto due = modem.NextDue()) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
            timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60000));
        }
        const short out = pending.empty() ? 0 : POLLOUT;
        pollfd fds[4] = {{master.Get(), static_cast<short>(POLLIN | (toClient ? 0 : out)), 0},
                         {stop.Get(), POLLIN, 0},
                         {listener.Get(), POLLIN, 0},
                         {client.Get(), static_cast<short>(POLLIN | (toClient ? out : 0)), 0}};
        int ready = ::poll(fds, 4, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
        now = std::chrono::steady_clock::now();
        if (fds[0].revents & POLLIN) Read(master.Get(), now);
        if (fds[3].revents & (POLLIN | POLLHUP | POLLERR) && !Read(client.Get(), now)) {
            client.Reset();
            if (toClient) pending.clear();
            toClient = false;
        }
        if (fds[2].revents & POLLIN) Accept();
        modem.Advance(now);
        std::string more = modem.TakeOutput();
        if (pending.size() + more.size() <= kMaxPendingOutput) pending += more;
        if (toClient && !client) pending.clear();
        Write();
    }
}

std::chrono::sys_time<std::chrono::milliseconds> Emulator::NetworkClock() const {
    // The start and the network's time at start are fixed before the serving thread runs.
    return impl_->modem.NetworkClock(std::chrono::steady_clock::now());
}

std::chrono::sys_time<std::chrono::milliseconds> Emulator::TrueClock() const {
    return impl_->modem.TrueClock(std::chrono::steady_clock::now());
}

std::expected<std::unique_ptr<Emulator>, std::string> Emulator::Start(const Settings& settings) {
    const std::chrono::sys_time<std::chrono::milliseconds> base =
        settings.networkTime ? std::chrono::sys_time<std::chrono::milliseconds>(*settings.networkTime)
                             : std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    auto networkTime = base + settings.networkOffset;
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

    if (!settings.socketPath.empty()) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (settings.socketPath.size() >= sizeof address.sun_path) return std::unexpected("socket path too long");
        std::memcpy(address.sun_path, settings.socketPath.c_str(), settings.socketPath.size() + 1);
        impl->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!impl->listener) return std::unexpected(Errno("socket"));
        // A socket left by an earlier run goes; anything else at that path stays and fails the bind.
        struct stat old {};
        if (::lstat(settings.socketPath.c_str(), &old) == 0 && S_ISSOCK(old.st_mode))
            ::unlink(settings.socketPath.c_str());
        if (::bind(impl->listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return std::unexpected(Errno(settings.socketPath.c_str()));
        if (::listen(impl->listener.Get(), 4) != 0) return std::unexpected(Errno("listen"));
        impl->socketPath = settings.socketPath;
    }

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
    if (!impl_->socketPath.empty()) ::unlink(impl_->socketPath.c_str());
}

}  // namespace kalvora::modem

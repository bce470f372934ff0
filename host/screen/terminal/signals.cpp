#include "host/screen/terminal/signals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kalvora::screen::terminal {
namespace {

constexpr std::array kEventSignals = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

// Everything a handler touches. Written only while no handler is installed (or, for the restore
// bytes, before `armed` is set), read by the handlers.
struct State {
    int pipeRead = -1;
    int pipeWrite = -1;
    int ttyFd = -1;
    int outFd = -1;
    termios modes{};
    char restore[SignalGuard::kMaxRestore]{};
    size_t restoreLength = 0;
    std::atomic<bool> installed{false};
    std::atomic<bool> armed{false};  // the terminal needs restoring on a crash
    volatile std::sig_atomic_t closePending = 0;
    volatile std::sig_atomic_t resizePending = 0;
    struct sigaction previous[kEventSignals.size() + kCrashSignals.size()]{};
};
State g_state;

void Notify() {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already says that something is pending.
    [[maybe_unused]] ssize_t n = write(g_state.pipeWrite, &byte, 1);
    errno = saved;
}

void Restore() {
    if (!g_state.armed.exchange(false)) return;
    size_t done = 0;
    while (done < g_state.restoreLength) {
        const ssize_t n = write(g_state.outFd, g_state.restore + done, g_state.restoreLength - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    tcsetattr(g_state.ttyFd, TCSANOW, &g_state.modes);
}

// Ends the process as the signal would have without our handler.
[[noreturn]] void DieBy(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void OnEvent(int sig) {
    if (sig == SIGWINCH) {
        g_state.resizePending = 1;
    } else {
        // A second close request before the first was taken: the program is stuck inside a
        // long call. Let the user end it anyway, leaving the terminal usable.
        if (g_state.closePending) {
            const int saved = errno;
            Restore();
            errno = saved;
            DieBy(sig);
        }
        g_state.closePending = 1;
    }
    Notify();
}

void OnCrash(int sig) {
    Restore();
    DieBy(sig);
}

}  // namespace

std::expected<SignalGuard, std::string> SignalGuard::Install(int ttyFd, int outFd, const termios& modes) {
    if (g_state.installed.load()) return std::unexpected("the terminal screen is already open");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    g_state.pipeRead = fds[0];
    g_state.pipeWrite = fds[1];
    g_state.ttyFd = ttyFd;
    g_state.outFd = outFd;
    g_state.modes = modes;
    g_state.restoreLength = 0;
    g_state.closePending = 0;
    g_state.resizePending = 0;

    size_t slot = 0;
    for (int sig : kEventSignals) {
        struct sigaction sa {};
        sa.sa_handler = OnEvent;
        sigemptyset(&sa.sa_mask);
        for (int other : kEventSignals) sigaddset(&sa.sa_mask, other);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, &g_state.previous[slot++]);
    }
    for (int sig : kCrashSignals) {
        struct sigaction sa {};
        sa.sa_handler = OnCrash;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, &g_state.previous[slot++]);
    }
    g_state.installed = true;
    return SignalGuard();
}

SignalGuard::~SignalGuard() {
    if (!active_) return;
    Disarm();
    size_t slot = 0;
    for (int sig : kEventSignals) sigaction(sig, &g_state.previous[slot++], nullptr);
    for (int sig : kCrashSignals) sigaction(sig, &g_state.previous[slot++], nullptr);
    close(g_state.pipeRead);
    close(g_state.pipeWrite);
    g_state.pipeRead = g_state.pipeWrite = -1;
    g_state.installed = false;
}

void SignalGuard::SetRestore(std::string_view restore) {
    g_state.armed = false;
    g_state.restoreLength = std::min(restore.size(), kMaxRestore);
    std::memcpy(g_state.restore, restore.data(), g_state.restoreLength);
    g_state.armed = true;
}

int SignalGuard::Fd() const { return g_state.pipeRead; }

SignalEvents SignalGuard::Take() {
    char buffer[64];
    while (read(g_state.pipeRead, buffer, sizeof buffer) > 0) {
    }
    SignalEvents events;
    // Read and clear with the handlers held off, so that no signal falls between the two.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : kEventSignals) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    events.close = g_state.closePending != 0;
    events.resize = g_state.resizePending != 0;
    g_state.closePending = 0;
    g_state.resizePending = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return events;
}

void SignalGuard::EmergencyRestore() { Restore(); }

void SignalGuard::Disarm() { g_state.armed = false; }

}  // namespace kalvora::screen::terminal

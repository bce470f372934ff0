#include "host/screen/terminal/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "host/kernel/wait.h"

namespace kalvora::screen::terminal {
namespace {

// SIGCONT: back from a suspension (Ctrl-Z), after which the screen must be drawn anew.
constexpr std::array kEventSignals = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCONT};
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
constexpr std::array kStopSignals = {SIGTSTP};

// Everything a handler touches. Written only while no handler is installed (or, for the restore
// bytes, before `armed` is set), read by the handlers.
struct State {
    int pipeRead = -1;
    int pipeWrite = -1;
    int ttyFd = -1;
    int outFd = -1;
    termios modes{};         // the shell's
    termios programModes{};  // ours, put back after a suspension
    char restore[SignalGuard::kMaxRestore]{};
    size_t restoreLength = 0;
    char enter[SignalGuard::kMaxRestore]{};
    size_t enterLength = 0;
    std::atomic<bool> installed{false};
    std::atomic<bool> armed{false};  // the terminal needs restoring on a crash
    volatile std::sig_atomic_t closePending = 0;
    int stderrSaved = -1;    // stderr's own descriptor while it is captured
    int stderrCapture = -1;  // the file that stands in for it
    volatile std::sig_atomic_t resizePending = 0;
    struct sigaction previous[kEventSignals.size() + kCrashSignals.size() + kStopSignals.size()]{};
};
State g_state;

void Notify() {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already says that something is pending.
    [[maybe_unused]] ssize_t n = write(g_state.pipeWrite, &byte, 1);
    errno = saved;
}

void WriteAll(const char* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(g_state.outFd, bytes + done, length - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

// Puts stderr back and writes out what went to the capture meanwhile.
void PutBackStderr() {
    if (g_state.stderrSaved < 0) return;
    dup2(g_state.stderrSaved, STDERR_FILENO);
    char buffer[512];
    ssize_t n;
    lseek(g_state.stderrCapture, 0, SEEK_SET);
    while ((n = read(g_state.stderrCapture, buffer, sizeof buffer)) > 0)
        if (write(STDERR_FILENO, buffer, static_cast<size_t>(n)) != n) break;
    g_state.stderrSaved = g_state.stderrCapture = -1;
}

void Restore() {
    if (!g_state.armed.exchange(false)) return;
    WriteAll(g_state.restore, g_state.restoreLength);
    tcsetattr(g_state.ttyFd, TCSAFLUSH, &g_state.modes);
    PutBackStderr();
}

void OnStop(int sig);

void Handle(int sig, void (*handler)(int), int flags, struct sigaction* previous) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int other : kEventSignals)
        sigaddset(&sa.sa_mask, other);
    sa.sa_flags = flags;
    sigaction(sig, &sa, previous);
}

// Ctrl-Z: give the terminal back as it was, stop, and on return take it again and have the
// screen drawn anew. (A process group without a shell's job control is not stopped at all; the
// terminal is then taken again at once.)
void OnStop(int sig) {
    const int saved = errno;
    const bool armed = g_state.armed.load();
    if (armed) {
        WriteAll(g_state.restore, g_state.restoreLength);
        tcsetattr(g_state.ttyFd, TCSANOW, &g_state.modes);
    }
    Handle(sig, SIG_DFL, 0, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(sig);
    // Continued.
    Handle(sig, OnStop, SA_RESTART, nullptr);
    if (armed && g_state.armed.load()) {
        tcsetattr(g_state.ttyFd, TCSANOW, &g_state.programModes);
        WriteAll(g_state.enter, g_state.enterLength);
    }
    g_state.resizePending = 1;
    Notify();
    errno = saved;
}

void OnEvent(int sig) {
    if (sig == SIGWINCH || sig == SIGCONT) {
        g_state.resizePending = 1;
    } else {
        // A second close request: the program may be stuck inside a long call. Let the user end
        // it at once, leaving the terminal usable.
        if (kalvora::wait::NoteCloseSignal() >= 2) {
            const int saved = errno;
            Restore();
            errno = saved;
            wait::DieBySignal(sig);  // as the signal would have without our handler
        }
        g_state.closePending = 1;
    }
    Notify();
}

void OnCrash(int sig) {
    Restore();
    wait::DieBySignal(sig);  // as the signal would have without our handler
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
    for (int sig : kEventSignals)
        Handle(sig, OnEvent, SA_RESTART, &g_state.previous[slot++]);
    for (int sig : kCrashSignals)
        Handle(sig, OnCrash, SA_RESETHAND, &g_state.previous[slot++]);
    for (int sig : kStopSignals)
        Handle(sig, OnStop, SA_RESTART, &g_state.previous[slot++]);
    g_state.installed = true;
    return SignalGuard();
}

SignalGuard::~SignalGuard() {
    if (!active_) return;
    Disarm();
    size_t slot = 0;
    for (int sig : kEventSignals)
        sigaction(sig, &g_state.previous[slot++], nullptr);
    for (int sig : kCrashSignals)
        sigaction(sig, &g_state.previous[slot++], nullptr);
    for (int sig : kStopSignals)
        sigaction(sig, &g_state.previous[slot++], nullptr);
    close(g_state.pipeRead);
    close(g_state.pipeWrite);
    g_state.pipeRead = g_state.pipeWrite = -1;
    g_state.installed = false;
}

void SignalGuard::SetRestore(std::string_view restore, std::string_view enter, const termios& programModes) {
    g_state.armed = false;
    g_state.restoreLength = std::min(restore.size(), kMaxRestore);
    std::memcpy(g_state.restore, restore.data(), g_state.restoreLength);
    g_state.enterLength = std::min(enter.size(), kMaxRestore);
    std::memcpy(g_state.enter, enter.data(), g_state.enterLength);
    g_state.programModes = programModes;
    g_state.armed = true;
}

int SignalGuard::Fd() const {
    return g_state.pipeRead;
}

SignalEvents SignalGuard::Take() {
    char buffer[64];
    while (read(g_state.pipeRead, buffer, sizeof buffer) > 0) {
    }
    SignalEvents events;
    // Read and clear with the handlers held off, so that no signal falls between the two.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : kEventSignals)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    events.close = g_state.closePending != 0;
    events.resize = g_state.resizePending != 0;
    g_state.closePending = 0;
    g_state.resizePending = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return events;
}

bool SignalGuard::Pending() {
    return g_state.closePending != 0 || g_state.resizePending != 0;
}

void SignalGuard::SetStderr(int saved, int capture) {
    g_state.stderrSaved = saved;
    g_state.stderrCapture = capture;
}

void SignalGuard::EmergencyRestore() {
    Restore();
}

void SignalGuard::Disarm() {
    g_state.armed = false;
    g_state.stderrSaved = g_state.stderrCapture = -1;
}

}  // namespace kalvora::screen::terminal

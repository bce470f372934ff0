// Signals while the terminal screen is up. Ctrl-Z (SIGTSTP) gives the terminal back before the
// process stops and takes it again when it continues. Close requests (SIGINT, SIGTERM, SIGHUP), resizes
// (SIGWINCH) and the return from a suspension (SIGCONT, reported as a resize) are recorded and announced on a
// self-pipe, so that the input loop sees them as input. Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGQUIT) first put the terminal back as it was (bytes and terminal modes captured at start-up, written with write(2)
// and tcsetattr(3), both async-signal-safe), then take their default action.
//
// Signal handlers cannot reach an object, so this is process-wide state: at most one SignalGuard
// exists at a time.
#pragma once

#include <termios.h>

#include <expected>
#include <string>
#include <string_view>

namespace kalvora::screen::terminal {

struct SignalEvents {
    bool close = false;
    bool resize = false;  // the screen must be measured and drawn anew
};

class SignalGuard {
public:
    // Installs the handlers. `restore` is what puts the terminal back (leave the alternate
    // screen, show the cursor, reset attributes and modes); `modes` the terminal modes to
    // restore on `ttyFd`. The bytes go to `outFd`.
    static std::expected<SignalGuard, std::string> Install(int ttyFd, int outFd, const termios& modes);
    SignalGuard(SignalGuard&& other) noexcept : active_(other.active_) { other.active_ = false; }
    SignalGuard& operator=(SignalGuard&&) = delete;
    ~SignalGuard();

    // Sets the bytes written on an emergency restoration and on a suspension (`restore`), the
    // bytes that take the terminal again after a suspension (`enter`) and our own terminal modes
    // (captured once the terminal description is loaded and the modes set). At most
    // kMaxRestore bytes of each are kept.
    static constexpr size_t kMaxRestore = 512;
    void SetRestore(std::string_view restore, std::string_view enter, const termios& programModes);

    // Readable when a signal is pending.
    int Fd() const;
    // Drains the pipe and returns what happened since the last call.
    SignalEvents Take();

    // A close or resize is waiting for Take (read without a system call).
    static bool Pending();

    // Where stderr went while the screen is up (`capture`, a file) and where it belongs
    // (`saved`): an emergency restoration puts it back and writes out what was captured. The
    // descriptors stay the caller's.
    void SetStderr(int saved, int capture);

    // Restores the terminal now (async-signal-safe); used on crashes and at exit. Input typed
    // meanwhile is dropped, so that it does not reach the shell.
    static void EmergencyRestore();
    // Stops emergency restoration (the screen has been closed normally).
    void Disarm();

private:
    SignalGuard() = default;
    bool active_ = true;
};

}  // namespace kalvora::screen::terminal

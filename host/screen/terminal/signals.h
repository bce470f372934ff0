// Signals while the terminal screen is up. Close requests (SIGINT, SIGTERM, SIGHUP) and resizes
// (SIGWINCH) are recorded and announced on a self-pipe, so that the input loop sees them as
// input. Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT) first put the
// terminal back as it was (bytes and terminal modes captured at start-up, written with
// write(2) and tcsetattr(3), both async-signal-safe), then take their default action.
//
// Signal handlers cannot reach an object, so this is process-wide state: at most one SignalGuard
// exists at a time.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <termios.h>

namespace kalvora::screen::terminal {

struct SignalEvents {
    bool close = false;
    bool resize = false;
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

    // Sets the bytes written on an emergency restoration (captured once the terminal
    // description is loaded). At most kMaxRestore bytes are kept.
    static constexpr size_t kMaxRestore = 512;
    void SetRestore(std::string_view restore);

    // Readable when a signal is pending.
    int Fd() const;
    // Drains the pipe and returns what happened since the last call.
    SignalEvents Take();

    // Restores the terminal now (async-signal-safe); used on crashes and at exit.
    static void EmergencyRestore();
    // Stops emergency restoration (the screen has been closed normally).
    void Disarm();

private:
    SignalGuard() = default;
    bool active_ = true;
};

}  // namespace kalvora::screen::terminal

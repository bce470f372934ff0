// Blocking host calls (a delivery report, an ICMP echo, a pause, a name lookup) announce what
// they wait for, so that the presenter can show it with a progress bar while the program itself
// handles no message. Waits are written as loops of short slices that call Pump() between them.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kalvora::wait {

using Clock = std::chrono::steady_clock;

// Longest slice a waiting loop should block before it calls Pump() again.
inline constexpr std::chrono::milliseconds kSlice{50};

struct Progress {
    std::string what;  // e.g. "Waiting for delivery report"; empty when nothing waits
    Clock::time_point started;
    Clock::duration total{};  // the wait's deadline, measured from started
};

// Marks one blocking wait for as long as it lives. Scopes nest; the innermost is shown.
class Scope {
public:
    Scope(std::string what, Clock::duration total);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Progress saved_;
};

// The wait shown now (what is empty when none).
const Progress& Current();

// Gives the presenter a chance to redraw; it throttles itself. Cheap to call often.
void Pump();

// Installed by the runtime: called from Pump() and at the start and end of each Scope.
void SetListener(std::function<void()> listener);

// Close requests (SIGINT, SIGTERM, SIGHUP). The first asks the program to close after the current
// step: the presenter turns it into a close request at the next wait for input, and the waits
// that may end early (pauses, a delivery report, an echo reply, a name lookup) end at once, as if
// their time had run out. The second ends the process at once: see NoteCloseSignal.
//
// Called from a signal handler (async-signal-safe): records one close request and returns how
// many have come, this one included.
int NoteCloseSignal();
// True once a close request has come; stays true.
bool CloseRequested();
// Ends the process as `sig` would without a handler (async-signal-safe).
[[noreturn]] void DieBySignal(int sig);
// The headless presenter's handlers: the first signal is a close request, the second ends the
// process by that signal. (The terminal presenter installs its own, which restore the terminal.)
void CatchCloseSignals();
// Readable once a close request caught by those handlers has come (never drained: a close
// request stays), for the event loop; -1 before CatchCloseSignals.
int CloseSignalFd();

}  // namespace kalvora::wait

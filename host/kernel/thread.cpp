// Per-thread last error, the tick counter and pauses.
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>

#include "host/api/kernel.h"
#include "host/kernel/wait.h"

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// Pauses from this length on are announced, so that the screen shows them while they last.
constexpr DWORD kAnnouncedPauseMs = 200;

void SleepFor(std::chrono::nanoseconds span) {
    if (span <= std::chrono::nanoseconds::zero()) return;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(span.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(span.count() % 1'000'000'000);
    // clock_nanosleep returns the error instead of setting errno; a signal just shortens the
    // slice, and the caller's loop measures against its deadline.
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

}  // namespace

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD error) {
    t_lastError = error;
}

// Milliseconds since an arbitrary start, from the monotonic clock; wraps after 49.7 days like
// the platform's 32-bit counter.
DWORD GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
    return static_cast<DWORD>(ms);
}

// Sleeps in slices of at most wait::kSlice and lets the presenter redraw between them, so the
// screen stays alive (and shows the pause) while the program handles no message. A close request
// ends the pause early. Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD milliseconds) {
    using namespace kalvora;
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    const auto total = std::chrono::milliseconds(milliseconds);
    const auto deadline = wait::Clock::now() + total;
    std::optional<wait::Scope> scope;
    if (milliseconds >= kAnnouncedPauseMs) scope.emplace("Pause", total);
    for (;;) {
        auto now = wait::Clock::now();
        if (now >= deadline || wait::CloseRequested()) break;
        SleepFor(std::min<std::chrono::nanoseconds>(deadline - now, wait::kSlice));
        if (wait::Clock::now() < deadline) wait::Pump();
    }
}

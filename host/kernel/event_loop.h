// The process's one wait. Every source the host waits on registers here: the presenter's input
// descriptor and its Esc deadline, the sockets of published windows, the title clock's minute,
// signals (as descriptors: a self-pipe or signalfd), the service mode's sockets. Nothing else in
// the host blocks on poll, epoll or select.
//
// Modal loops stack by calling WaitOnce again from their own loop (a dialog's GetMessageW waits
// here while an outer dialog's GetMessageW is suspended below it); a callback may add and remove
// sources, and a callback removed by an earlier callback of the same wait is not called.
// Within one wait the ready descriptors run first, then the due timers; a timer that one of
// them moved on (MoveTo) or removed does not fire in that wait. So a deadline for more bytes
// (the terminal's Esc) never fires while those bytes are already waiting to be read.
//
// Single-threaded: every call comes from the thread that runs the loop.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kalvora::kernel {

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Id = uint64_t;  // 0 is never a valid id

    EventLoop() = default;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The process's loop (the window manager and the service mode run this one).
    static EventLoop& Main();

    // Calls onReady whenever fd is readable (or has an error or hang-up), until Remove(id).
    Id Watch(int fd, std::function<void()> onReady);
    // Calls fire once at `when` (or at the first wait after it).
    Id At(Clock::time_point when, std::function<void()> fire);
    // Calls fire every `period`, first one period from now.
    Id Every(Clock::duration period, std::function<void()> fire);
    // Ends a watch or a timer; unknown or already-ended ids are ignored. Safe inside a callback.
    void Remove(Id id);

    // One wait: blocks until a source is ready or `until` passes (none: no bound), runs every
    // ready callback once, and returns true if any ran.
    bool WaitOnce(std::optional<Clock::time_point> until = std::nullopt);
    // Runs WaitOnce until Quit() is called (from a callback or a signal's watch).
    void Run();
    void Quit();

    // Moves a timer made by At to `when` (an Esc deadline pushed back by the next byte); false
    // when the id is not a live one-shot timer.
    bool MoveTo(Id id, Clock::time_point when);
    // True while the id names a live watch or timer.
    bool Has(Id id) const;
    // Calls fire at every wait (which then does not block) until Remove(id): work to be done
    // whenever the loop is run, as a script's next line.
    Id EveryWait(std::function<void()> fire);

private:
    struct Source {
        int fd = -1;               // a watch; -1 for a timer
        Clock::time_point when{};  // a timer's next firing
        Clock::duration period{};  // zero: one-shot
        std::function<void()> call;
        bool removed = false;
        bool everyWait = false;  // a timer due at every wait
    };

    Id Add(Source source);
    // The earliest live timer's firing, if any.
    std::optional<Clock::time_point> NextTimer() const;
    // Erases removed sources once no wait of this loop is dispatching.
    void Collect();

    std::map<Id, Source> sources_;  // node-stable: a callback may add sources while one runs
    Id nextId_ = 1;
    int depth_ = 0;  // nested WaitOnce calls now dispatching
    bool garbage_ = false;
    bool quit_ = false;
    // The poll set, rebuilt only when a watch is added or removed.
    std::vector<pollfd> fds_;
    std::vector<Id> fdIds_;
    bool fdsStale_ = true;
    // What each nested wait found ready, by depth: a nested wait never touches an outer one's.
    std::vector<std::vector<Id>> ready_;
};

}  // namespace kalvora::kernel

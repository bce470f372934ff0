#include "host/kernel/event_loop.h"

#include <poll.h>

#include <cerrno>
#include <ctime>
#include <utility>

namespace kalvora::kernel {

EventLoop& EventLoop::Main() {
    static EventLoop loop;
    return loop;
}

EventLoop::Id EventLoop::Add(Source source) {
    const Id id = nextId_++;
    if (source.fd >= 0) fdsStale_ = true;
    sources_.emplace(id, std::move(source));
    return id;
}

EventLoop::Id EventLoop::Watch(int fd, std::function<void()> onReady) {
    if (fd < 0) return 0;
    return Add(Source{.fd = fd, .call = std::move(onReady)});
}

EventLoop::Id EventLoop::At(Clock::time_point when, std::function<void()> fire) {
    return Add(Source{.when = when, .call = std::move(fire)});
}

EventLoop::Id EventLoop::Every(Clock::duration period, std::function<void()> fire) {
    if (period <= Clock::duration::zero()) period = Clock::duration(1);
    return Add(Source{.when = Clock::now() + period, .period = period, .call = std::move(fire)});
}

EventLoop::Id EventLoop::EveryWait(std::function<void()> fire) {
    return Add(Source{.when = Clock::time_point::min(), .call = std::move(fire), .everyWait = true});
}

void EventLoop::Remove(Id id) {
    auto it = sources_.find(id);
    if (it == sources_.end() || it->second.removed) return;
    if (it->second.fd >= 0) fdsStale_ = true;
    if (depth_ > 0) {
        // A callback may be running this very source: its function lives until the wait ends.
        it->second.removed = true;
        garbage_ = true;
    } else {
        sources_.erase(it);
    }
}

bool EventLoop::MoveTo(Id id, Clock::time_point when) {
    auto it = sources_.find(id);
    if (it == sources_.end() || it->second.removed || it->second.fd >= 0 || it->second.period != Clock::duration{} ||
        it->second.everyWait)
        return false;
    it->second.when = when;
    return true;
}

bool EventLoop::Has(Id id) const {
    auto it = sources_.find(id);
    return it != sources_.end() && !it->second.removed;
}

std::optional<EventLoop::Clock::time_point> EventLoop::NextTimer() const {
    std::optional<Clock::time_point> next;
    for (const auto& [id, source] : sources_) {
        if (source.removed || source.fd >= 0) continue;
        if (!next || source.when < *next) next = source.when;
    }
    return next;
}

void EventLoop::Collect() {
    if (!garbage_) return;
    garbage_ = false;
    std::erase_if(sources_, [](const auto& entry) { return entry.second.removed; });
}

bool EventLoop::WaitOnce(std::optional<Clock::time_point> until) {
    if (fdsStale_) {
        fds_.clear();
        fdIds_.clear();
        for (const auto& [id, source] : sources_) {
            if (source.removed || source.fd < 0) continue;
            fds_.push_back(pollfd{.fd = source.fd, .events = POLLIN, .revents = 0});
            fdIds_.push_back(id);
        }
        fdsStale_ = false;
    }

    std::optional<Clock::time_point> deadline = NextTimer();
    if (until && (!deadline || *until < *deadline)) deadline = until;
    timespec timeout{};
    if (deadline) {
        // A timer due at every wait is due at the clock's minimum: no difference is taken from it.
        const Clock::time_point now = *deadline == Clock::time_point::min() ? *deadline : Clock::now();
        if (*deadline > now) {
            const auto left = *deadline - now;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
    }
    const int n = ::ppoll(fds_.data(), fds_.size(), deadline ? &timeout : nullptr, nullptr);

    // What is ready is decided before any callback runs: a callback may change the sources, and a
    // nested wait (a modal loop inside a callback) rebuilds the poll set.
    // Kept for its capacity. A nested wait may grow ready_: this wait's list is reached by index.
    const size_t level = static_cast<size_t>(depth_);
    if (ready_.size() <= level) ready_.resize(level + 1);
    std::vector<Id>& ready = ready_[level];
    ready.clear();
    if (n > 0) {
        for (size_t i = 0; i < fds_.size(); ++i)
            if (fds_[i].revents != 0) ready.push_back(fdIds_[i]);
    }
    // The clock is read only when some timer is not one of every wait.
    bool timed = false;
    for (const auto& [id, source] : sources_)
        timed = timed || (!source.removed && source.fd < 0 && !source.everyWait);
    const Clock::time_point now = timed ? Clock::now() : Clock::time_point::min();
    for (const auto& [id, source] : sources_)
        if (!source.removed && source.fd < 0 && source.when <= now) ready.push_back(id);

    bool ran = false;
    ++depth_;
    for (size_t r = 0; r < ready_[level].size(); ++r) {
        const Id id = ready_[level][r];
        auto it = sources_.find(id);
        if (it == sources_.end() || it->second.removed) continue;
        Source& source = it->second;
        if (source.fd < 0 && source.when > now) continue;  // moved on by a callback of this wait
        if (source.fd < 0 && !source.everyWait) {
            if (source.period == Clock::duration{}) {
                source.removed = true;
                garbage_ = true;
            } else {
                // Keeps the cadence; a loop that fell behind fires once and skips the missed ones.
                source.when += source.period;
                if (source.when <= now) source.when = now + source.period;
            }
        }
        source.call();
        ran = true;
    }
    --depth_;
    if (depth_ == 0) Collect();
    return ran;
}

void EventLoop::Run() {
    while (!quit_)
        WaitOnce();
    quit_ = false;
}

void EventLoop::Quit() {
    quit_ = true;
}

}  // namespace kalvora::kernel

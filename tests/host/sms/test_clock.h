// A clock for the conversation's and the driver's tests: it stands still while the scripted peer
// is at work and jumps by the whole wait when the peer has nothing more to say, so that time-outs
// pass without waiting for them and no test depends on how fast the machine is. For peers over a
// socketpair (whose writes are readable at once on the other end).
#pragma once

#include <poll.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "host/sms/clock.h"
#include "tests/host/sms/fake_peer.h"

namespace kalvora::sms::testing {

class PeerClock final : public Clock {
public:
    explicit PeerClock(FakePeer& peer) : peer_(peer) {}

    TimePoint Now() const override { return now_.load(); }
    bool WaitReadable(int fd, std::chrono::milliseconds wait) override {
        for (;;) {
            if (Readable(fd)) return true;
            if (peer_.Quiet()) {
                if (Readable(fd)) return true;  // said just before it fell quiet
                // Time moves on: to the next bytes the peer has to say late, if they fall in it.
                std::unique_lock lock(mutex_);
                if (!later_.empty() && later_.begin()->first <= now_.load() + wait) {
                    auto next = later_.begin();
                    if (next->first > now_.load()) now_.store(next->first);
                    const std::string bytes = std::move(next->second);
                    later_.erase(next);
                    lock.unlock();
                    peer_.Send(bytes);
                    return true;
                }
                now_.store(now_.load() + wait);
                return false;
            }
            std::this_thread::yield();
        }
    }
    // Moves time on by hand (for what happens between calls).
    void Advance(std::chrono::milliseconds by) { now_.store(now_.load() + by); }
    // The peer says `bytes` `after` from now on this clock (a responder's late answer).
    void Later(std::chrono::milliseconds after, std::string bytes) {
        std::lock_guard lock(mutex_);
        TimePoint at = now_.load() + after;
        while (later_.count(at))
            at += std::chrono::microseconds(1);  // in the order given
        later_.emplace(at, std::move(bytes));
    }

private:
    static bool Readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    FakePeer& peer_;
    std::atomic<TimePoint> now_{TimePoint(std::chrono::hours(1))};
    std::mutex mutex_;
    std::multimap<TimePoint, std::string> later_;
};

}  // namespace kalvora::sms::testing

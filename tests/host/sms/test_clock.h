// A clock for the conversation's and the driver's tests: it stands still while the scripted peer
// is at work and jumps by the whole wait when the peer has nothing more to say, so that time-outs
// pass without waiting for them and no test depends on how fast the machine is. For peers over a
// socketpair (whose writes are readable at once on the other end).
#pragma once

#include <poll.h>

#include <thread>

#include "host/sms/clock.h"
#include "tests/host/sms/fake_peer.h"

namespace kalvora::sms::testing {

class PeerClock final : public Clock {
public:
    explicit PeerClock(FakePeer& peer) : peer_(peer) {}

    TimePoint Now() const override { return now_; }
    bool WaitReadable(int fd, std::chrono::milliseconds wait) override {
        for (;;) {
            if (Readable(fd)) return true;
            if (peer_.Quiet()) {
                if (Readable(fd)) return true;  // said just before it fell quiet
                now_ += wait;
                return false;
            }
            std::this_thread::yield();
        }
    }
    // Moves time on by hand (for what happens between calls).
    void Advance(std::chrono::milliseconds by) { now_ += by; }

private:
    static bool Readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    FakePeer& peer_;
    TimePoint now_{std::chrono::hours(1)};
};

}  // namespace kalvora::sms::testing

#include "host/sms/clock.h"

#include <poll.h>

#include <cerrno>

namespace kalvora::sms {
namespace {

class Steady final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    bool WaitReadable(int fd, std::chrono::milliseconds wait) override {
        pollfd p{fd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(wait.count() < 0 ? 0 : wait.count()));
        } while (r < 0 && errno == EINTR);
        // An error is for the read that follows to tell.
        return r != 0;
    }
};

}  // namespace

Clock& SteadyClock() {
    static Steady clock;
    return clock;
}

}  // namespace kalvora::sms

// The time the conversation and the driver run on, and their one way of waiting: for the modem's
// bytes. The real clock is the steady clock with poll(); tests give one of their own that moves
// only when their peer has nothing more to say, so that no test waits out a time-out.
#pragma once

#include <chrono>

namespace kalvora::sms {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
    // Waits until `fd` has something to read (or was hung up), or `wait` has passed: true for
    // the former.
    virtual bool WaitReadable(int fd, std::chrono::milliseconds wait) = 0;
};

// The steady clock and poll().
Clock& SteadyClock();

}  // namespace kalvora::sms

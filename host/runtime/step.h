// When the service mode moves a clock it sets (--clock system, timedated, virtual), and how it
// tells the kernel afterwards. chrony is never asked: it is fed every reading and decides itself.
#pragma once

#include <chrono>
#include <memory>

#include "host/sms/network_time.h"

namespace kalvora::runtime {

// What the kernel says about its clock.
struct KernelClock {
    bool unsynchronised = true;  // adjtimex's STA_UNSYNC
    bool timesyncFlag = false;   // /run/systemd/timesync/synchronized: synchronised in this boot
    // Known never to have been synchronised in this boot: nothing told the kernel otherwise, and
    // no time daemon left its mark.
    bool NeverSynchronised() const { return unsynchronised && !timesyncFlag; }
};

// The kernel's time status, read and told (adjtimex). Tests give their own: no test touches this
// machine's.
class KernelTime {
public:
    virtual ~KernelTime() = default;
    virtual KernelClock Read() = 0;
    // After a step: the clock is synchronised (STA_UNSYNC cleared), within `error` at most and
    // as estimated (ADJ_MAXERROR, ADJ_ESTERROR). False when the kernel refused it.
    virtual bool MarkSynchronised(std::chrono::microseconds error) = 0;
};
std::unique_ptr<KernelTime> MakeKernelTime();

enum class StepAnswer {
    Step,      // move the clock to the reading
    Close,     // the clock is within the reading's margin (plus a second after the first setting)
    Backward,  // the reading is behind the clock, and the clock is not moved back
};

struct StepQuestion {
    std::chrono::milliseconds off;     // the reading minus the clock, now
    std::chrono::milliseconds margin;  // of the reading
    sms::TimeSource source;
    bool first = true;  // no reading was taken by this run before
    KernelClock kernel;
};

// The first reading steps the clock when it is ahead by more than its margin; later ones when
// the clock is off by more than their margin plus a second. A clock is moved forward only,
// except when it is known never to have been synchronised and the reading is a service
// centre's stamp or better: then the reading is trusted over whatever the clock started from.
StepAnswer Decide(const StepQuestion& question);

// The rules of one run: first or not, and the kernel told after a step of the Linux clock.
class Stepper {
public:
    // `kernel` must outlive the stepper; `marksKernel`: the clock stepped is the Linux clock,
    // set directly (--clock system).
    Stepper(KernelTime& kernel, bool marksKernel) : kernel_(kernel), marks_(marksKernel) {}
    StepAnswer Take(std::chrono::milliseconds off, std::chrono::milliseconds margin, sms::TimeSource source);
    // The clock was set from a reading, or found right by one, within `error`: the kernel is
    // told so (--clock system). Told again with every reading that finds the clock right, the
    // kernel's own growing bound (500 ppm a second, up to 16 s) never flags it unsynchronised
    // while the network is heard.
    void Confirmed(std::chrono::milliseconds error);

private:
    KernelTime& kernel_;
    bool marks_;
    bool first_ = true;
};

}  // namespace kalvora::runtime

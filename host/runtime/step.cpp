/*
 * Decides whether a time reading should move the clock, and reads and updates the kernel's
 * synchronisation status through adjtimex. Stepper::Take puts a reading's offset and a freshly
 * read kernel status to Decide; moving the clock is left to the caller. Confirmed then hands the
 * error bound to MarkSynchronised, if the stepper was made to mark the kernel.
 */
#include "host/runtime/step.h"

#include <sys/timex.h>
#include <unistd.h>
#include <linux/capability.h>

#include "host/kernel/rights.h"
#include "host/kernel/trace.h"

namespace kalvora::runtime {
namespace {

using namespace std::chrono_literals;

class AdjtimexKernel final : public KernelTime {
public:
    KernelClock Read() override {
        KernelClock k;
        timex tx{};
        // If the call fails the default stays, so an unreadable status counts as unsynchronised.
        if (::adjtimex(&tx) >= 0) k.unsynchronised = (tx.status & STA_UNSYNC) != 0;
        k.timesyncFlag = ::access("/run/systemd/timesync/synchronized", F_OK) == 0;
        return k;
    }

    bool MarkSynchronised(std::chrono::microseconds error) override {
        timex tx{};
        if (::adjtimex(&tx) < 0) return false;
        // The kernel's own limit (NTP_PHASE_LIMIT, 16 s): it counts maxerror up from there.
        const long us = static_cast<long>(std::min<int64_t>(error.count(), 16'000'000));
        timex set{};
        set.modes = ADJ_STATUS | ADJ_MAXERROR | ADJ_ESTERROR;
        // ADJ_STATUS writes the whole status word, so the other flags are carried over from the
        // read above.
        set.status = tx.status & ~STA_UNSYNC;
        set.maxerror = us;
        set.esterror = us;
        int rc;
        {
            kernel::RaisedRight right(CAP_SYS_TIME, "adjtimex");
            rc = ::adjtimex(&set);
        }
        kalvora::trace::Line("clock: kernel told synchronised within %ld us: %s", us, rc >= 0 ? "done" : "refused");
        return rc >= 0;
    }
};

}  // namespace

std::unique_ptr<KernelTime> MakeKernelTime() {
    return std::make_unique<AdjtimexKernel>();
}

StepAnswer Decide(const StepQuestion& q) {
    // With a 500 ms margin, a reading 1200 ms ahead steps the clock if it is the first, but later
    // is Close, the bound then being 1500 ms.
    const auto bound = q.first ? q.margin : q.margin + 1s;
    const auto distance = q.off < 0ms ? -q.off : q.off;
    if (distance <= bound) return StepAnswer::Close;
    if (q.off > 0ms) return StepAnswer::Step;
    if (q.kernel.NeverSynchronised() && q.source >= sms::TimeSource::CentreStamp) return StepAnswer::Step;
    return StepAnswer::Backward;
}

StepAnswer Stepper::Take(std::chrono::milliseconds off, std::chrono::milliseconds margin, sms::TimeSource source) {
    const StepAnswer answer = Decide(StepQuestion{off, margin, source, first_, kernel_.Read()});
    // Cleared whatever the answer, so a first reading that was Close or Backward also widens the
    // bound for the next.
    first_ = false;
    return answer;
}

void Stepper::Confirmed(std::chrono::milliseconds error) {
    if (marks_) kernel_.MarkSynchronised(std::chrono::duration_cast<std::chrono::microseconds>(error));
}

}  // namespace kalvora::runtime

// The service mode's step rules over an injected kernel clock: this machine's clock and its
// kernel status are never read for a decision here, nor told anything.
#include "host/runtime/step.h"

#include <gtest/gtest.h>

#include <vector>

namespace kalvora::runtime {
namespace {

using namespace std::chrono_literals;
using sms::TimeSource;

// A kernel whose status the test sets, and which records what it was told.
class FakeKernel final : public KernelTime {
public:
    KernelClock state;
    std::vector<std::chrono::microseconds> marks;
    KernelClock Read() override { return state; }
    bool MarkSynchronised(std::chrono::microseconds error) override {
        marks.push_back(error);
        state.unsynchronised = false;
        return true;
    }
};

constexpr KernelClock kNeverSynced{true, false};
constexpr KernelClock kSynced{false, false};
constexpr KernelClock kTimesyncMark{true, true};  // unsynchronised now, but synchronised earlier this boot

TEST(StepRules, Table) {
    struct Case {
        const char* what;
        std::chrono::milliseconds off;
        std::chrono::milliseconds margin;
        TimeSource source;
        bool first;
        KernelClock kernel;
        StepAnswer answer;
    };
    const std::vector<Case> cases = {
        // The first reading: forward beyond its margin, whatever the source and the kernel.
        {"first, forward, modem clock", 5000ms, 500ms, TimeSource::ModemClock, true, kSynced, StepAnswer::Step},
        {"first, forward, report", 600ms, 500ms, TimeSource::NetworkReport, true, kNeverSynced, StepAnswer::Step},
        {"first, forward within margin", 400ms, 500ms, TimeSource::NetworkReport, true, kNeverSynced,
         StepAnswer::Close},
        {"first, backward within margin", -500ms, 500ms, TimeSource::StatusReport, true, kNeverSynced,
         StepAnswer::Close},
        // Backward: only on a clock never synchronised, and only from a centre's stamp or better.
        {"first, back, never synced, status report", -3600'000ms, 500ms, TimeSource::StatusReport, true, kNeverSynced,
         StepAnswer::Step},
        {"first, back, never synced, centre stamp", -3600'000ms, 1500ms, TimeSource::CentreStamp, true, kNeverSynced,
         StepAnswer::Step},
        {"first, back, never synced, report", -3600'000ms, 500ms, TimeSource::NetworkReport, true, kNeverSynced,
         StepAnswer::Backward},
        {"first, back, never synced, modem clock", -3600'000ms, 500ms, TimeSource::ModemClock, true, kNeverSynced,
         StepAnswer::Backward},
        {"first, back, synced, status report", -3600'000ms, 500ms, TimeSource::StatusReport, true, kSynced,
         StepAnswer::Backward},
        {"first, back, timesync's mark, centre stamp", -3600'000ms, 500ms, TimeSource::CentreStamp, true, kTimesyncMark,
         StepAnswer::Backward},
        // Later readings: off by more than their margin plus a second.
        {"later, forward 1.4 s, margin 0.5 s", 1400ms, 500ms, TimeSource::NetworkReport, false, kSynced,
         StepAnswer::Close},
        {"later, forward 1.6 s, margin 0.5 s", 1600ms, 500ms, TimeSource::NetworkReport, false, kSynced,
         StepAnswer::Step},
        {"later, back 1.6 s, synced", -1600ms, 500ms, TimeSource::StatusReport, false, kSynced, StepAnswer::Backward},
        {"later, back 1.6 s, never synced, status report", -1600ms, 500ms, TimeSource::StatusReport, false,
         kNeverSynced, StepAnswer::Step},
        {"later, back 1.4 s, never synced, status report", -1400ms, 500ms, TimeSource::StatusReport, false,
         kNeverSynced, StepAnswer::Close},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decide(StepQuestion{c.off, c.margin, c.source, c.first, c.kernel}), c.answer) << c.what;
}

// The stepper reads the kernel at each reading, takes the first as first only once, and tells
// the kernel after a step only when the Linux clock is its clock.
TEST(StepRules, StepperReadsAndTellsTheKernel) {
    FakeKernel kernel;
    kernel.state = kNeverSynced;
    Stepper stepper(kernel, true);
    // A centre's stamp an hour behind a never-synchronised clock (a build date ahead of the true
    // time) moves it back.
    ASSERT_EQ(stepper.Take(-3600'000ms, 700ms, TimeSource::CentreStamp), StepAnswer::Step);
    stepper.Confirmed(700ms);
    ASSERT_EQ(kernel.marks, (std::vector<std::chrono::microseconds>{700'000us}));
    // Now synchronised: the next one does not move it back, nor within margin plus a second.
    EXPECT_EQ(stepper.Take(-3000ms, 500ms, TimeSource::StatusReport), StepAnswer::Backward);
    EXPECT_EQ(stepper.Take(1200ms, 500ms, TimeSource::NetworkReport), StepAnswer::Close);
    // A reading that finds the clock right tells the kernel again, with its distance.
    stepper.Confirmed(1700ms);
    EXPECT_EQ(kernel.marks, (std::vector<std::chrono::microseconds>{700'000us, 1'700'000us}));
    EXPECT_EQ(stepper.Take(2000ms, 500ms, TimeSource::NetworkReport), StepAnswer::Step);

    FakeKernel other;
    Stepper device(other, false);
    EXPECT_EQ(device.Take(5000ms, 500ms, TimeSource::NetworkReport), StepAnswer::Step);
    device.Confirmed(500ms);
    EXPECT_TRUE(other.marks.empty()) << "a clock other than the Linux clock told the kernel";
}

}  // namespace
}  // namespace kalvora::runtime

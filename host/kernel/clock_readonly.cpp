// --clock readonly: the Linux clock, read and never set. Every setting is refused beforehand, so
// a time update finds what the network says and says what it would set, and nothing is sent
// (the SMS service asks CannotSetClock first) or set.
#include <ctime>

#include "host/kernel/clock_rows.h"

namespace kalvora::kernel {
namespace {

class ReadOnlyClock final : public ClockBackend {
public:
    int64_t NowMs() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
    }
    DWORD Set(int64_t) override { return ERROR_ACCESS_DENIED; }
    std::string Description() const override { return "Linux clock, read only"; }
    std::optional<ClockRefusal> CannotSet() override {
        return ClockRefusal{ERROR_ACCESS_DENIED, "the clock is read only (--clock readonly)"};
    }
};

}  // namespace

ClockMade MakeReadOnlyClockFrom(const ClockSetting&) {
    return std::make_unique<ReadOnlyClock>();
}

}  // namespace kalvora::kernel

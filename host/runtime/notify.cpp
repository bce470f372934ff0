/*
 * Wraps two libsystemd calls, turning their zero and negative results into false or an empty
 * optional.
 */
#include "host/runtime/notify.h"

#include "host/kernel/systemd.h"

namespace kalvora::runtime {

bool Notify(const std::string& state) {
    // The 0 leaves NOTIFY_SOCKET in the environment, so later calls still find it.
    return sd::notify(0, state.c_str()) > 0;
}

std::optional<std::chrono::microseconds> WatchdogPeriod() {
    uint64_t usec = 0;
    if (sd::watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
    return std::chrono::microseconds(usec);
}

}  // namespace kalvora::runtime

// The service manager's notification socket (NOTIFY_SOCKET): readiness, status and the watchdog.
// The one place the service mode meets libsystemd.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kalvora::runtime {

// Sends `state` ("READY=1\nSTATUS=...") when a service manager listens; false when none does.
bool Notify(const std::string& state);

// The watchdog's period when WatchdogSec= is set for this process; empty when it is not.
std::optional<std::chrono::microseconds> WatchdogPeriod();

}  // namespace kalvora::runtime

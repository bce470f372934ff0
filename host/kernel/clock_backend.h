// The clock backends behind GetSystemTime/SetSystemTime, and the status tables of the two that
// hand the time to a daemon (systemd-timedated over D-Bus, chrony through its SOCK reference
// clock). Inside the host only; the runtime chooses a backend through host/kernel/clock.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "host/api/types.h"
#include "host/kernel/clock.h"
#include "host/kernel/errors.h"

namespace kalvora::kernel {

// System error codes the daemon backends report beyond those in host/api/types.h.
constexpr DWORD kErrorBusy = 170;                  // ERROR_BUSY: the requested resource is in use
constexpr DWORD kErrorServiceDoesNotExist = 1060;  // ERROR_SERVICE_DOES_NOT_EXIST
constexpr DWORD kErrorConnectionRefused = 1225;    // ERROR_CONNECTION_REFUSED
constexpr DWORD kErrorRetry = 1237;                // ERROR_RETRY: not done now, may be tried again

class ClockBackend {
public:
    virtual ~ClockBackend() = default;
    // Milliseconds since 1970-01-01 UTC: what GetSystemTime reports.
    virtual int64_t NowMs() = 0;
    // 0 on success, else the last-error code.
    virtual DWORD Set(int64_t unixMs) = 0;
    // Sets from a reading that was `unixMs` when it arrived, `age` ago: by default the reading
    // carried forward to now. A backend that hands samples to a daemon dates the sample at the
    // arrival instead.
    virtual DWORD SetMeasured(int64_t unixMs, std::chrono::nanoseconds age) {
        return Set(unixMs + std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
    }
    // The oldest reading it takes (a daemon fed a reading heard long ago and carried forward on
    // the clock it disciplines would be fed its own clock back); empty: any.
    virtual std::optional<std::chrono::milliseconds> FreshnessBound() const { return std::nullopt; }
    // A few words for the host's status row: which clock was set or which daemon was fed.
    virtual std::string Description() const = 0;
    // False for a backend that hands the time to a daemon that decides (chrony): no clock moves.
    virtual bool MovesClock() const { return true; }
    // False for a clock kept nowhere (a device clock without a state folder): its settings are
    // not kept as the floor of later network times (clock_epoch.h).
    virtual bool Kept() const { return true; }
    // Known beforehand to fail, and why (see CannotSetClock); empty when it cannot tell.
    virtual std::optional<ClockRefusal> CannotSet() { return std::nullopt; }
    // True for a backend whose failed Set has said why itself (on stderr and in the trace); for
    // the others a failed setting is explained by what CannotSet finds then.
    virtual bool SaysWhyItFailed() const { return false; }
};

// The Linux clock, set by systemd-timedated's SetTime (as polkit allows the caller). With
// `interactive`, polkit may ask for a password through an agent.
std::unique_ptr<ClockBackend> MakeTimedatedClock(bool interactive);

// The Linux clock, left to chrony: each setting is one sample datagram to chrony's SOCK
// reference clock at `socketPath`.
std::unique_ptr<ClockBackend> MakeChronyClock(std::string socketPath);

// How a D-Bus error from timedated becomes a last-error code. Names not in the table give
// ERROR_GEN_FAILURE.
struct DbusErrorRow {
    const char* name;
    DWORD error;
};
std::span<const DbusErrorRow> TimedatedErrors();
DWORD TimedatedError(const char* dbusErrorName);

// How a failed send to chrony's socket (an errno) becomes a last-error code: these rows, then
// the host's errno map (ErrorFromErrno).
std::span<const ErrnoRow> ChronyErrors();
DWORD ChronyError(int err);

}  // namespace kalvora::kernel

// The Linux clock set through systemd-timedated (org.freedesktop.timedate1 on the system bus),
// which asks polkit whether the caller may set it: no capability on the binary.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/kernel/clock_backend.h"
#include "host/kernel/clock_rows.h"
#include "host/kernel/systemd.h"
#include "host/kernel/trace.h"

namespace kalvora::kernel {
namespace {

// One table: every answer of timedated (or of the bus on its behalf) that has its own meaning.
constexpr DbusErrorRow kTimedatedErrors[] = {
    // polkit refused: no rule for this user, or a password would be needed and none may be asked.
    {"org.freedesktop.DBus.Error.AccessDenied", ERROR_ACCESS_DENIED},
    {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", ERROR_ACCESS_DENIED},
    {"org.freedesktop.PolicyKit1.Error.NotAuthorized", ERROR_ACCESS_DENIED},
    // timedated does not set the time while its NTP synchronisation is on.
    {"org.freedesktop.timedate1.AutomaticTimeSyncEnabled", kErrorBusy},
    // No timedated on this bus.
    {"org.freedesktop.DBus.Error.ServiceUnknown", kErrorServiceDoesNotExist},
    {"org.freedesktop.DBus.Error.NameHasNoOwner", kErrorServiceDoesNotExist},
    // A time it does not take (before 1970).
    {"org.freedesktop.DBus.Error.InvalidArgs", ERROR_INVALID_PARAMETER},
    // No answer in time (an authentication dialog left open, a hung service).
    {"org.freedesktop.DBus.Error.NoReply", ERROR_TIMEOUT},
    {"org.freedesktop.DBus.Error.Timeout", ERROR_TIMEOUT},
};

constexpr char kService[] = "org.freedesktop.timedate1";
constexpr char kPath[] = "/org/freedesktop/timedate1";

// Non-interactive calls keep the bus's own limit; an interactive one leaves time to type a password.
constexpr uint64_t kInteractiveTimeoutUs = 120'000'000;

int64_t RealtimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Says why the clock was not set, on stderr and in the trace.
void Refused(const char* what, const char* name, const char* message) {
    std::fprintf(stderr, "kalvora: timedated did not set the clock: %s: %s (%s)\n", what, message ? message : "",
                 name ? name : "");
    trace::Line("clock: timedated %s: %s (%s)", what, message ? message : "", name ? name : "");
}

class TimedatedClock final : public ClockBackend {
public:
    explicit TimedatedClock(bool interactive) : interactive_(interactive) {}

    int64_t NowMs() override { return RealtimeMs(); }

    std::string Description() const override { return "Linux clock via timedated"; }

    DWORD Set(int64_t unixMs) override {
        sd_bus* bus = nullptr;
        int r = sd::bus_open_system(&bus);
        if (r < 0) {
            Refused(sd::Missing().empty() ? "no system bus" : "libsystemd, which reaches it, is missing", nullptr,
                    sd::ErrorText(r).c_str());
            return kErrorServiceDoesNotExist;
        }
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        DWORD result = ERROR_GEN_FAILURE;
        r = sd::bus_message_new_method_call(bus, &call, kService, kPath, kService, "SetTime");
        if (r >= 0)
            r = sd::bus_message_append(call, "xbb", static_cast<int64_t>(unixMs * 1000), 0, interactive_ ? 1 : 0);
        if (r >= 0) r = sd::bus_message_set_allow_interactive_authorization(call, interactive_ ? 1 : 0);
        if (r >= 0) {
            r = sd::bus_call(bus, call, interactive_ ? kInteractiveTimeoutUs : 0, &error, &reply);
            if (r >= 0) {
                result = 0;
                trace::Line("clock: timedated set the clock (%lld us)", static_cast<long long>(unixMs) * 1000);
            } else if (sd::bus_error_is_set(&error)) {
                result = TimedatedError(error.name);
                Refused(result == ERROR_ACCESS_DENIED         ? "not authorised"
                        : result == kErrorBusy                ? "its NTP synchronisation is on"
                        : result == kErrorServiceDoesNotExist ? "no timedated on the system bus"
                                                              : "refused",
                        error.name, error.message);
            } else {
                Refused("call failed", nullptr, std::strerror(-r));
            }
        } else {
            Refused("call failed", nullptr, std::strerror(-r));
        }
        sd::bus_error_free(&error);
        sd::bus_message_unref(reply);
        sd::bus_message_unref(call);
        sd::bus_flush_close_unref(bus);
        return result;
    }

private:
    bool interactive_;
};

}  // namespace

std::span<const DbusErrorRow> TimedatedErrors() {
    return kTimedatedErrors;
}

DWORD TimedatedError(const char* dbusErrorName) {
    if (dbusErrorName) {
        for (const auto& row : kTimedatedErrors)
            if (std::strcmp(row.name, dbusErrorName) == 0) return row.error;
    }
    return ERROR_GEN_FAILURE;
}

std::unique_ptr<ClockBackend> MakeTimedatedClock(bool interactive) {
    return std::make_unique<TimedatedClock>(interactive);
}

// polkit may ask for a password only where someone can answer.
ClockMade MakeTimedatedClockFrom(const ClockSetting& setting) {
    return MakeTimedatedClock(setting.interactive);
}

}  // namespace kalvora::kernel

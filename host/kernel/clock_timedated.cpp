// The Linux clock set through systemd-timedated (org.freedesktop.timedate1 on the system bus),
// which asks polkit whether the caller may set it: no capability on the binary.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "host/kernel/clock_backend.h"
#include "host/kernel/clock_rows.h"
#include "host/kernel/systemd.h"
#include "host/kernel/trace.h"
#include "host/kernel/visible.h"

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

// polkit's authority, asked before anything is spent whether timedated would let us set the time.
constexpr char kPolkit[] = "org.freedesktop.PolicyKit1";
constexpr char kPolkitPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kPolkitInterface[] = "org.freedesktop.PolicyKit1.Authority";
constexpr char kSetTimeAction[] = "org.freedesktop.timedate1.set-time";

// The questions asked beforehand are quick or not answered at all: a hung service is then simply
// tried, as if nothing had been asked.
constexpr uint64_t kCheckTimeoutUs = 5'000'000;

// Non-interactive calls keep the bus's own limit; an interactive one leaves time to type a password.
constexpr uint64_t kInteractiveTimeoutUs = 120'000'000;

int64_t RealtimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Says why the clock was not set, on stderr and in the trace.
// The D-Bus error's name, where there is one, follows the message in brackets.
void Refused(const char* what, const char* name, const char* message) {
    // The bus's texts (polkit's among them) are outside text: shown visibly.
    const std::string named = name ? std::string(" (") + kernel::VisibleUtf8(name, false) + ")" : std::string();
    std::fprintf(stderr, "kalvora: timedated did not set the clock: %s: %s%s\n", what,
                 kernel::VisibleUtf8(message ? message : "", false).c_str(), named.c_str());
    trace::Line("clock: timedated %s: %s%s", what, message ? message : "", named.c_str());
}

// The system bus, closed when it goes.
struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd::bus_flush_close_unref(bus); }
};

// A method call, its reply and error, freed when it goes.
struct Call {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~Call() {
        sd::bus_error_free(&error);
        sd::bus_message_unref(reply);
        sd::bus_message_unref(call);
    }
    // Sends the call and waits up to kCheckTimeoutUs for its reply; <0 on failure.
    int Run(sd_bus* bus) { return sd::bus_call(bus, call, kCheckTimeoutUs, &error, &reply); }
};

// A boolean property of timedated: 1 or 0, or <0 with the bus's error in `error`.
int TimedatedFlag(sd_bus* bus, const char* property, sd_bus_error* error) {
    Call c;
    int r = sd::bus_message_new_method_call(bus, &c.call, kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    if (r >= 0) r = sd::bus_message_append(c.call, "ss", kService, property);
    if (r >= 0) r = c.Run(bus);
    if (r < 0) {
        sd::bus_error_copy(error, &c.error);
        return r;
    }
    int value = 0;
    r = sd::bus_message_enter_container(c.reply, 'v', "b");
    if (r >= 0) r = sd::bus_message_read(c.reply, "b", &value);
    return r < 0 ? r : value != 0;
}

// polkit's answer for the set-time action, for the caller that this bus connection is, without
// interaction: 1 allowed, 0 not, <0 not known (no polkit, no answer).
struct PolkitAnswer {
    int allowed = -1;
    bool challenge = false;  // a password would allow it
};
PolkitAnswer AskPolkit(sd_bus* bus) {
    PolkitAnswer answer;
    const char* unique = nullptr;
    if (sd::bus_get_unique_name(bus, &unique) < 0 || !unique) return answer;
    Call c;
    int r = sd::bus_message_new_method_call(bus, &c.call, kPolkit, kPolkitPath, kPolkitInterface, "CheckAuthorization");
    // The subject as timedated names it: the bus name of the caller. No details, no interaction
    // (flags 0), no cancellation id.
    if (r >= 0)
        r = sd::bus_message_append(c.call, "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s", unique,
                                   kSetTimeAction, 0, 0u, "");
    if (r >= 0) r = c.Run(bus);
    if (r < 0) {
        trace::Line("clock: polkit not asked beforehand: %s",
                    sd::bus_error_is_set(&c.error) ? c.error.name : sd::ErrorText(r).c_str());
        return answer;
    }
    int allowed = 0, challenge = 0;
    r = sd::bus_message_enter_container(c.reply, 'r', "bba{ss}");
    if (r >= 0) r = sd::bus_message_read(c.reply, "bb", &allowed, &challenge);
    if (r < 0) return answer;
    answer.allowed = allowed != 0;
    answer.challenge = challenge != 0;
    return answer;
}

class TimedatedClock final : public ClockBackend {
public:
    explicit TimedatedClock(bool interactive) : interactive_(interactive) {}

    int64_t NowMs() override { return RealtimeMs(); }

    std::string Description() const override { return "Linux clock via timedated"; }
    bool SaysWhyItFailed() const override { return true; }

    // What timedated's own SetTime would refuse, asked without setting anything: no bus or no
    // timedated, its NTP synchronisation on, polkit not allowing this user (where nobody can
    // answer a password question). What cannot be asked is left to the setting.
    std::optional<ClockRefusal> CannotSet() override {
        Bus b;
        int r = sd::bus_open_system(&b.bus);
        if (r < 0) {
            trace::Line("clock: timedated beforehand: no system bus: %s", sd::ErrorText(r).c_str());
            return ClockRefusal{kErrorServiceDoesNotExist,
                                "timedated cannot be asked: no system bus (" + sd::ErrorText(r) + ")"};
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int ntp = TimedatedFlag(b.bus, "NTP", &error);
        if (ntp < 0) {
            const DWORD code = sd::bus_error_is_set(&error) ? TimedatedError(error.name) : ERROR_GEN_FAILURE;
            trace::Line("clock: timedated beforehand: NTP unknown: %s",
                        sd::bus_error_is_set(&error) ? error.name : std::strerror(-ntp));
            sd::bus_error_free(&error);
            if (code == kErrorServiceDoesNotExist)
                return ClockRefusal{code, "no timedated on the system bus to set the clock"};
            return std::nullopt;
        }
        const int canNtp = TimedatedFlag(b.bus, "CanNTP", &error);
        sd::bus_error_free(&error);
        trace::Line("clock: timedated beforehand: NTP %d, CanNTP %d", ntp, canNtp);
        if (ntp == 1) {
            // timedated sets no time while it synchronises; where it can turn that off, it says how.
            return ClockRefusal{kErrorBusy, canNtp == 0 ? "timedated's NTP synchronisation is on"
                                                        : "timedated's NTP synchronisation is on (turned off by "
                                                          "\"timedatectl set-ntp false\")"};
        }
        // timedated lets root set the time whatever polkit says.
        if (geteuid() == 0) return std::nullopt;
        const PolkitAnswer polkit = AskPolkit(b.bus);
        trace::Line("clock: polkit beforehand: %s allowed %d, challenge %d", kSetTimeAction, polkit.allowed,
                    polkit.challenge ? 1 : 0);
        if (polkit.allowed != 0) return std::nullopt;
        if (polkit.challenge && interactive_) return std::nullopt;  // a password may still be given
        return ClockRefusal{ERROR_ACCESS_DENIED,
                            polkit.challenge ? "polkit would ask for a password to set the clock, and nobody can "
                                               "be asked"
                                             : "polkit does not allow this user to set the clock"};
    }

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

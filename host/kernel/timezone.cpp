// The network's zone on its way to the user: the clause of the next clock notice, and with
// --zone set the system's zone through systemd-timedated's SetTimezone.
#include "host/kernel/timezone.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "host/kernel/clock_backend.h"
#include "host/kernel/notice.h"
#include "host/kernel/systemd.h"
#include "host/kernel/trace.h"

namespace kalvora::kernel {
namespace {

// Serves as both bus name and interface name, which is why the calls below pass it twice.
constexpr char kService[] = "org.freedesktop.timedate1";
constexpr char kPath[] = "/org/freedesktop/timedate1";
// In microseconds: 120 seconds, leaving the user time to answer an authorisation prompt.
constexpr uint64_t kInteractiveTimeoutUs = 120'000'000;

// The functions below hold the lock only while touching the fields, never during a bus call.
struct State {
    std::mutex lock;
    ZoneMode mode = ZoneMode::Show;
    bool interactive = false;
    std::string clause;
    std::string tried;  // the zone this run asked timedated to set, whatever came of it
};

State& S() {
    static State state;
    return state;
}

// Closes the connection on every return path; `bus` stays null if opening failed.
struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd::bus_flush_close_unref(bus); }
};

}  // namespace

void UseZoneMode(ZoneMode mode, bool interactive) {
    std::lock_guard guard(S().lock);
    S().mode = mode;
    S().interactive = interactive;
}

ZoneMode CurrentZoneMode() {
    std::lock_guard guard(S().lock);
    return S().mode;
}

void NoteZoneClause(std::string clause) {
    std::lock_guard guard(S().lock);
    S().clause = std::move(clause);
}

std::string TakeZoneClause() {
    std::lock_guard guard(S().lock);
    // Reading and clearing happen under one lock, so a clause is handed out once; a later call
    // gets an empty string until another is noted.
    return std::exchange(S().clause, std::string());
}

std::optional<std::string> TimedatedZone() {
    Bus b;
    if (sd::bus_open_system(&b.bus) < 0) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* zone = nullptr;
    // The string returned in `zone` is allocated for the caller, so it is copied and then released
    // with free().
    const int r = sd::bus_get_property_string(b.bus, kService, kPath, kService, "Timezone", &error, &zone);
    sd::bus_error_free(&error);
    if (r < 0 || !zone) return std::nullopt;
    std::string out = zone;
    std::free(zone);
    return out;
}

// Takes its decision under the lock, then talks to timedated without it, so a slow prompt does not
// block the other functions here.
std::string ApplyClaimedZone(const std::string& zone) {
    bool interactive;
    {
        std::lock_guard guard(S().lock);
        if (S().mode != ZoneMode::Set) return {};
        if (S().tried == zone) return "timedated was asked for " + zone + " before in this run";
        // Stored before the request and before the lock is released: a refused zone is not asked
        // for again straight away, and two threads with the same zone send one request. Only the
        // latest zone is kept.
        S().tried = zone;
        interactive = S().interactive;
    }
    // An unreadable current zone does not stop the attempt; only a confirmed match does.
    if (auto current = TimedatedZone(); current && *current == zone) return "the system's zone is " + zone + " already";
    Bus b;
    if (int r = sd::bus_open_system(&b.bus); r < 0) {
        notice::Warn("the zone is unchanged: no system bus");
        return std::string("no system bus: ") + std::strerror(-r);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    std::string done;
    // Each step runs only if the one before succeeded, so `r` carries the first failure to the
    // else branch.
    int r = sd::bus_message_new_method_call(b.bus, &call, kService, kPath, kService, "SetTimezone");
    // "sb" is a string and a boolean, which sd-bus reads from the variadic arguments as an int.
    if (r >= 0) r = sd::bus_message_append(call, "sb", zone.c_str(), interactive ? 1 : 0);
    if (r >= 0) r = sd::bus_message_set_allow_interactive_authorization(call, interactive ? 1 : 0);
    // A timeout of 0 selects sd-bus's default.
    if (r >= 0) r = sd::bus_call(b.bus, call, interactive ? kInteractiveTimeoutUs : 0, &error, &reply);
    if (r >= 0) {
        done = "timedated set the system's zone to " + zone;
    } else {
        // `error` is set when the call itself failed with a bus error; a failure while building
        // the message leaves only `r`, and strerror supplies the text.
        const bool denied = sd::bus_error_is_set(&error) && TimedatedError(error.name) == ERROR_ACCESS_DENIED;
        notice::Warn(std::string("timedated did not set the zone ") + zone +
                     (denied ? ": not authorised" : ": refused"));
        done = "timedated did not set the zone " + zone + ": " +
               (sd::bus_error_is_set(&error) ? std::string(error.name) + " " + (error.message ? error.message : "")
                                             : std::string(std::strerror(-r)));
    }
    // Released only now because `done` copies its text out of `error`. `reply` and `call` may
    // still be null here, which the unref calls accept.
    sd::bus_error_free(&error);
    sd::bus_message_unref(reply);
    sd::bus_message_unref(call);
    return done;
}

}  // namespace kalvora::kernel

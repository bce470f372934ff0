/*
 * Keeps one process-wide record of clock settings, failed calls and modem contact, with a single
 * mutex guarding its fields. Clock settings and failures go through one append step that stores
 * the event and then tells the listener; successes and modem identities only change flags or the
 * hash. Readers get copies, so later recording does not alter what they hold.
 */
#include "host/kernel/results.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace kalvora::results {
namespace {

struct Record {
    std::mutex lock;
    std::vector<Event> events;
    int failures = 0;
    std::string modemHash;
    bool smsCalled = false;
    bool modemAnswered = false;
    std::function<void(const Event&)> listener;
};

Record& R() {
    static Record record;
    return record;
}

void Add(Event event) {
    std::function<void(const Event&)> listener;
    {
        std::lock_guard guard(R().lock);
        if (event.kind == Event::Kind::Failure) ++R().failures;
        R().events.push_back(event);
        // Copied under the lock but called after it is released: the mutex is not recursive, so a
        // listener that reads the record would otherwise deadlock.
        listener = R().listener;
    }
    if (listener) listener(event);
}

bool IsSmsCall(std::string_view call) {
    return call.starts_with("Sms");
}

}  // namespace

void RecordClockSetting(ClockSetting setting) {
    Event e{Event::Kind::ClockSet, std::move(setting), {}};
    Add(std::move(e));
}

void RecordFailure(std::string_view call, uint32_t code) {
    {
        // This scope must end before Add, which takes the same mutex.
        std::lock_guard guard(R().lock);
        if (IsSmsCall(call)) R().smsCalled = true;
    }
    Add(Event{Event::Kind::Failure, {}, Failure{std::string(call), code}});
}

void RecordStatus(std::string_view call, int32_t hresult) {
    if (hresult >= 0) {
        std::lock_guard guard(R().lock);
        if (IsSmsCall(call)) R().smsCalled = R().modemAnswered = true;
        return;
    }
    // Keeps the low 16 bits: 0x80070005 is negative as int32_t and is recorded as 5.
    RecordFailure(call, static_cast<uint32_t>(hresult) & 0xFFFF);
}

void RecordModemIdentity(std::string_view identity) {
    std::lock_guard guard(R().lock);
    R().modemAnswered = true;
    R().smsCalled = true;
    R().modemHash = IdentityHash(identity);
}

std::vector<Event> Events() {
    std::lock_guard guard(R().lock);
    return R().events;
}

int Failures() {
    std::lock_guard guard(R().lock);
    return R().failures;
}

std::string ModemHash() {
    std::lock_guard guard(R().lock);
    return R().modemHash;
}

std::optional<bool> ModemReachable() {
    std::lock_guard guard(R().lock);
    // Tested first, so one answer outweighs SMS failures before or after it.
    if (R().modemAnswered) return true;
    if (R().smsCalled) return false;
    return std::nullopt;
}

void Listen(std::function<void(const Event&)> listener) {
    std::lock_guard guard(R().lock);
    R().listener = std::move(listener);
}

// The listener stays registered.
void Reset() {
    std::lock_guard guard(R().lock);
    R().events.clear();
    R().failures = 0;
    R().modemHash.clear();
    R().smsCalled = false;
    R().modemAnswered = false;
}

std::string IdentityHash(std::string_view identity) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : identity) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    // Sixteen digits plus the terminating NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

}  // namespace kalvora::results

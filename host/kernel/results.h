// What a run did that machines read afterwards, as the host saw it while serving the platform's
// calls: each clock setting, each failed call whose failure ends or marks a step, and which modem
// answered. The exit status, `--json`, `--metrics` and the journal's fields are made from this
// record alone; the host never reads the program's log texts to find them.
//
// Who records what: the SMS service's operations (host/sms/service.cpp), SetSystemTime
// (host/kernel/clock.cpp), the ICMP, resolver and IP helper calls (host/net/backend.cpp), each
// in its platform function, whatever backend serves it. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::results {

// A time setting SetSystemTime made (or, for a fed daemon, handed over).
struct ClockSetting {
    int64_t utcMs = 0;    // the time set, milliseconds since 1970-01-01 UTC
    int64_t movedMs = 0;  // how far the clock moved (fed: the offset handed over)
    std::string clock;    // the clock's words: "Device clock", "Linux clock", "chrony fed", ...
    bool fed = false;     // a daemon was handed a sample; no clock moved at once
    // Where the time came from, as the service that supplied it told (NoteTimeSource); empty
    // kind and no age or margin when nobody said.
    std::string sourceKind;  // "status-report", "centre-stamp", "network-report", "modem-clock"
    std::string sourceWords;
    std::optional<int64_t> ageMs, marginMs;
    std::string zoneText;  // the notice's clause about the network's zone; empty: none
};

// A platform call that failed. `code` is the status the program's status check shows: the low
// 16 bits of an HRESULT, else the call's last error (a Win32 or sockets error number).
struct Failure {
    std::string call;  // the platform function: "SmsGetTime", "IcmpSendEcho", "gethostbyname", ...
    uint32_t code = 0;
};

struct Event {
    enum class Kind { ClockSet, Failure } kind;
    ClockSetting clock;  // with ClockSet
    Failure failure;     // with Failure
};

void RecordClockSetting(ClockSetting setting);
void RecordFailure(std::string_view call, uint32_t code);
// A failed call that returned an HRESULT: recorded when it is a failure.
void RecordStatus(std::string_view call, int32_t hresult);
// The identity of the modem that answers (serial number and SIM, as the modem said them): only
// a short hash of it is kept.
void RecordModemIdentity(std::string_view identity);

// What was recorded, in order.
std::vector<Event> Events();
int Failures();
// The modem's identity hash (16 hex digits), empty when no modem said who it is.
std::string ModemHash();
// Whether a modem answered in this run: true, false (an SMS call was made and found none), or
// unknown (no SMS call was made).
std::optional<bool> ModemReachable();

// A listener told of each event as it is recorded (the journal), until replaced; nullptr for none.
void Listen(std::function<void(const Event&)> listener);
// Forgets everything recorded (tests).
void Reset();

// The short hash of an identity: FNV-1a 64 over its bytes, as 16 lower-case hex digits. It tells
// modems apart; it does not hide an IMSI from someone who tries them all.
std::string IdentityHash(std::string_view identity);

}  // namespace kalvora::results

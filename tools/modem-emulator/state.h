// The emulated modem's state, shared by its command handlers (handlers_*.cpp), the network side
// (network.cpp) and the dispatcher (modem.cpp). Internal to the emulator.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "tools/modem-emulator/settings.h"

namespace kalvora::modem {

using SteadyTime = std::chrono::steady_clock::time_point;

// One message in a storage ("SM" or "SR"): the PDU as it is read back with AT+CMGR.
struct StoredMessage {
    int stat = 0;  // 0 received unread, 1 received read
    std::string pdu;
    size_t tpduLength = 0;
};

struct Storage {
    const char* name;
    size_t capacity;
    std::map<int, StoredMessage> messages;  // by index, 1..capacity

    // Stores at the lowest free index; nullopt when full.
    std::optional<int> Add(StoredMessage message);
};

// Something the network does later: a status report, an incoming message, a NITZ report.
struct NetworkEvent {
    enum class Kind { StatusReport, Deliver, Nitz };
    Kind kind = Kind::Nitz;
    SteadyTime due{};
    // StatusReport: the message it reports on. Deliver: the PDU as it arrives.
    int reference = 0;
    std::string recipient;  // as the submit named it
    uint8_t recipientType = 0x81;
    std::chrono::sys_seconds submitted{};  // network time the centre took the message
    std::string pdu;                       // Deliver: the whole PDU; StatusReport: fixed report-pdu if any
    size_t tpduLength = 0;
    bool periodic = false;  // Nitz: one of the nitz-every reports
    bool unasked = false;   // Nitz: the power-on report, sent whatever AT+CTZR says
};

// An unsolicited result waiting for the terminal (AT+CNMI mode 0 keeps them in the modem).
struct Unsolicited {
    std::string text;       // complete, with its line ends
    bool needsAck = false;  // +CMT/+CDS under service 1: AT+CNMA expected
};

struct ModemState {
    Settings settings;
    SteadyTime start;
    std::chrono::sys_time<std::chrono::milliseconds> networkAtStart{};
    std::chrono::sys_time<std::chrono::milliseconds> trueAtStart{};  // without the network's offset

    // Terminal settings (ATZ/AT&F restore them).
    bool echo = true;
    int cmee = 0;
    int service = 0;                         // AT+CSMS
    std::array<int, 5> cnmi{0, 0, 0, 0, 0};  // mode, mt, bm, ds, bfr
    std::string charset = "IRA";
    std::string phonebook = "SM";
    std::array<std::string, 3> memories{"SM", "SM", "SM"};  // AT+CPMS mem1 (read/delete), mem2, mem3
    int ctzu = 0;
    int ctzr = 0;
    int clts = 0;        // SIMCom AT+CLTS: network time as *PSUTTZ
    int copsFormat = 0;  // AT+COPS=3,<format>: 0 long name, 1 short name, 2 numeric
    int creg = 0;
    int cgreg = 0;

    std::string smscNumber;  // AT+CSCA, starts as settings.smsc
    int smscType = 145;

    // The modem's own clock after AT+CCLK=: local time at `clockSetAt`, in `clockZone`.
    std::optional<std::chrono::sys_seconds> clockSetTo;
    SteadyTime clockSetAt{};
    int clockZone = 0;

    Storage sm{"SM", 30, {}};
    Storage sr{"SR", 30, {}};

    int nextReference = 1;
    bool incomingSent = false;        // the `incoming` message was scheduled
    std::deque<NetworkEvent> events;  // ordered by due time
    std::deque<Unsolicited> held;     // kept back while AT+CNMI mode is 0
    bool ackPending = false;
    bool periodicNitz = false;  // a nitz-every report is queued

    size_t pduLength = 0;  // the length of AT+CMGS=<length> while its PDU is read
    bool silent = false;   // after hangup-after: no answers, no reports

    // The GNSS receiver: running, and since when it has (or will have) its fix.
    bool gnssOn = false;
    std::optional<SteadyTime> gnssFixFrom;
    // The receiver's clock now: true time plus its offset.
    std::chrono::sys_time<std::chrono::milliseconds> GnssClock(SteadyTime now) const {
        return trueAtStart + settings.gnssOffset + std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    }
    bool GnssFixed(SteadyTime now) const { return gnssOn && gnssFixFrom && now >= *gnssFixFrom; }

    // The network's time now (it runs from networkAtStart), and in whole seconds as stamps
    // carry it.
    std::chrono::sys_time<std::chrono::milliseconds> NetworkClock(SteadyTime now) const {
        return networkAtStart + std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    }
    std::chrono::sys_seconds NetworkNow(SteadyTime now) const {
        return std::chrono::floor<std::chrono::seconds>(NetworkClock(now));
    }
    Storage* FindStorage(const std::string& name) {
        if (name == "SM") return &sm;
        if (name == "SR") return &sr;
        return nullptr;
    }
    void Reset();  // the terminal settings as after power-on (ATZ, AT&F)
};

}  // namespace kalvora::modem

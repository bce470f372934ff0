// The emulated modem as a pure state machine: bytes from the terminal and the time go in,
// bytes for the terminal come out. It owns no descriptor and reads no clock; Emulator (emulator.h)
// drives it from a pseudo-terminal, tests may drive it directly.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tools/modem-emulator/command_line.h"
#include "tools/modem-emulator/settings.h"
#include "tools/modem-emulator/state.h"

namespace kalvora::modem {

struct Final;

class Modem {
public:
    // `start` is the steady time of power-on; `networkTime` the network's UTC time then.
    Modem(const Settings& settings, SteadyTime start, std::chrono::sys_time<std::chrono::milliseconds> networkTime);
    // The network's clock at `now`, to the millisecond.
    std::chrono::sys_time<std::chrono::milliseconds> NetworkClock(SteadyTime now) const {
        return state_.NetworkClock(now);
    }
    // True time at `now`: the network's clock without its offset (the GNSS receiver's is this plus
    // gnss-offset).
    std::chrono::sys_time<std::chrono::milliseconds> TrueClock(SteadyTime now) const {
        return state_.trueAtStart + std::chrono::duration_cast<std::chrono::milliseconds>(now - state_.start);
    }

    // Bytes typed by the terminal at `now`: echoes them (while echo is on), runs every command
    // line they complete, and delivers network events that are due.
    void Feed(std::string_view bytes, SteadyTime now);
    // Delivers the network events due at `now` (status reports, incoming messages, NITZ).
    void Advance(SteadyTime now);
    // When the next network event (or a held answer) is due, if any.
    std::optional<SteadyTime> NextDue() const;
    // Takes what the modem has written since the last call.
    std::string TakeOutput();

    // After `hangup-after`: the modem reads and ignores everything.
    bool Silent() const { return state_.silent; }

private:
    void RunLine(const std::string& line, SteadyTime now);
    void FinishPdu(const LineEvent& event, SteadyTime now);
    void WriteFinal(const Final& final);

    ModemState state_;
    LineReader reader_;
    std::string out_;
    // A slow network's answer to AT+CMGS (submit-delay), held until it is due. The modem reads
    // nothing meanwhile, and network events wait behind it.
    std::string heldAnswer_;
    std::optional<SteadyTime> answerDue_;
};

}  // namespace kalvora::modem

// One handler per AT command. Each switches on the command's form (test, query, set, plain),
// writes information text through Info() and returns its final result through the helpers
// below. Internal to the emulator.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tools/modem-emulator/command_line.h"
#include "tools/modem-emulator/state.h"

namespace kalvora::modem {

struct Final {
    enum class Kind { Ok, Error, CmsError, CmeError, Prompt, Unsupported };
    Kind kind = Kind::Ok;
    int code = 0;
};

inline Final Ok() {
    return {Final::Kind::Ok, 0};
}
inline Final Error() {
    return {Final::Kind::Error, 0};
}
// "+CMS ERROR: n" (TS 27.005 commands).
inline Final CmsError(int code) {
    return {Final::Kind::CmsError, code};
}
// "+CME ERROR: n", or "ERROR" while AT+CMEE=0.
inline Final CmeError(int code) {
    return {Final::Kind::CmeError, code};
}
// A command the modem does not have: "ERROR", or the profile's own word for it.
inline Final Unsupported() {
    return {Final::Kind::Unsupported, 0};
}
// "> ": the command reads a PDU next (AT+CMGS).
inline Final Prompt() {
    return {Final::Kind::Prompt, 0};
}

// TS 27.005 error codes used here.
inline constexpr int kCmsNotAllowed = 302;
inline constexpr int kCmsNotSupported = 303;
inline constexpr int kCmsInvalidPdu = 304;
inline constexpr int kCmsSimNotInserted = 310;
inline constexpr int kCmsInvalidIndex = 321;
inline constexpr int kCmsMemoryFull = 322;
inline constexpr int kCmsSmscUnknown = 330;
inline constexpr int kCmsNoAckExpected = 340;
// TS 24.011 RP cause: unassigned number (an empty destination).
inline constexpr int kCmsUnassignedNumber = 1;
// TS 27.007 error codes used here.
inline constexpr int kCmeNotAllowed = 3;
inline constexpr int kCmeNotSupported = 4;
inline constexpr int kCmeSimNotInserted = 10;
inline constexpr int kCmeInvalidIndex = 21;
inline constexpr int kCmeNotFound = 22;
inline constexpr int kCmeIncorrectParameters = 50;

// What a handler works with: the modem's state, the time, and the answer being built.
class Context {
public:
    Context(ModemState& state, SteadyTime now) : state(state), now(now) {}
    ModemState& state;
    SteadyTime now;

    void Info(std::string_view line);
    // The information text so far, framed for the terminal ("\r\n" first, a line end after each).
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

using Handler = Final (*)(Context&, const Command&);

// The handlers by command name ("+CMGS", "E", "&F").
const std::map<std::string, Handler, std::less<>>& Handlers();

// TS 27.005 commands (by handler name: "+CMGS") answer failures with +CMS ERROR, all others
// with +CME ERROR.
bool IsSmsCommand(std::string_view name);

// Handler tables of the command groups (merged by Handlers()).
void AddBasicHandlers(std::map<std::string, Handler, std::less<>>& table);
void AddSmsHandlers(std::map<std::string, Handler, std::less<>>& table);
void AddGnssHandlers(std::map<std::string, Handler, std::less<>>& table);

// Network side (network.cpp). The PDU of AT+CMGS after Ctrl-Z: checks and accepts it, answers
// "+CMGS: <mr>" and schedules its status report and, for the own number, its delivery.
Final SubmitPdu(Context& context, std::string_view hex);
// Produces the unsolicited results of the network events due at `now`, in order.
void RunDueEvents(ModemState& state, SteadyTime now, std::string& out);
// Queues a network event in the order it falls due; beyond a bound (a flood) it is dropped.
void Schedule(ModemState& state, NetworkEvent event);

// Helpers shared by the handlers.
using gsm::at::Quoted;
// The local time of `utc` in quarter-hour zone `quarters`, as "yy/MM/dd,hh:mm:ss+zz".
std::string ClockText(std::chrono::sys_seconds utc, int quarters);
// The time of `utc` as the profile's AT+CCLK? writes it (quoted where it quotes).
std::string ClockAnswer(const ModemState& state, std::chrono::sys_seconds utc, int quarters);
// Signed two-digit zone: "+04", "-12".
std::string ZoneText(int quarters);
// "yyyy/MM/dd,hh:mm:ss" of a local time.
std::string LongDate(std::chrono::sys_seconds local);
// A numeric argument within [low, high].
std::optional<int> NumberIn(std::string_view arg, int low, int high);
// The profile the modem stands in for.
const ProfileTraits& ProfileOf(const Context& context);
// Schedules one network time report, as long after now as the profile's reports lag.
void QueueNetworkTime(Context& context);

}  // namespace kalvora::modem

// SIMCom (SIM800 Series AT Command Manual V1.09, AT+CLTS): with AT+CLTS=1 the network's time
// comes a moment later as *PSUTTZ (universal time in numbers, the zone, the adjustment), then
// "DST: <dst>".
#include <cstdio>

#include "tools/modem-emulator/vendor.h"

namespace kalvora::modem {

Final SimcomLocalTimeStamp(Context& c, const Command& cmd) {
    switch (cmd.form) {
    case Form::Test: c.Info("+CLTS: (0,1)"); return Ok();
    case Form::Query: c.Info("+CLTS: " + std::to_string(c.state.clts)); return Ok();
    case Form::Set: {
        auto v = NumberIn(cmd.args, 0, 1);
        if (!v) return CmeError(kCmeIncorrectParameters);
        c.state.clts = *v;
        if (*v == 1 && c.state.settings.nitz) QueueNetworkTime(c);
        return Ok();
    }
    case Form::Plain: return Error();
    }
    return Error();
}

bool SimcomTimeReport(ModemState& s, const NetworkEvent& event, std::string& out) {
    if (s.clts != 1) return false;
    const std::string zone = ZoneText(s.settings.zoneQuarters);
    const std::string dst = std::to_string(s.settings.dstHours);
    // *PSUTTZ: <year>,<month>,<day>,<hour>,<min>,<sec>,"<zone>",<dst>, universal time.
    const auto now = s.NetworkNow(event.due);
    const auto d = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day ymd{d};
    const std::chrono::hh_mm_ss hms{now - d};
    char text[96];
    std::snprintf(text, sizeof text, "*PSUTTZ: %d,%u,%u,%d,%d,%d,\"%s\",%s", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), zone.c_str(), dst.c_str());
    out += "\r\n" + std::string(text) + "\r\n\r\nDST: " + dst + "\r\n";
    return true;
}

}  // namespace kalvora::modem

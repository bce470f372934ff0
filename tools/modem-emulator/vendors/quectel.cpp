// Quectel (EC25 & EC21 AT Commands Manual, AT+QLTS): the network's time as last synchronised
// (mode 0, local), or computed from it now, in universal (1) or local (2) time, as
// +QLTS: "2017/01/13,03:40:48+32,0"; "" when the network never gave one. Its reports are 27.007's.
#include "tools/modem-emulator/vendor.h"

namespace kalvora::modem {

Final QuectelLatestTime(Context& c, const Command& cmd) {
    const ModemState& s = c.state;
    int mode = 0;
    switch (cmd.form) {
    case Form::Test: c.Info("+QLTS: (0-2)"); return Ok();
    case Form::Query: return Error();
    case Form::Set: {
        auto v = NumberIn(cmd.args, 0, 2);
        if (!v) return CmeError(kCmeIncorrectParameters);
        mode = *v;
        break;
    }
    case Form::Plain: break;
    }
    if (!s.settings.nitz) {
        c.Info("+QLTS: \"\"");
        return Ok();
    }
    const int zone = s.settings.zoneQuarters;
    const auto local = std::chrono::minutes(15 * zone);
    std::chrono::sys_seconds shown = mode == 0   ? std::chrono::floor<std::chrono::seconds>(s.networkAtStart) + local
                                     : mode == 1 ? s.NetworkNow(c.now)
                                                 : s.NetworkNow(c.now) + local;
    c.Info("+QLTS: " + Quoted(LongDate(shown) + ZoneText(zone) + "," + std::to_string(s.settings.dstHours)));
    return Ok();
}

}  // namespace kalvora::modem

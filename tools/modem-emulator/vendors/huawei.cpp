// Huawei (gammu's test suite: "^NWTIME: 18/03/09,12:36:21+4,00"): AT^NWTIME? answers the
// network's time, local, with its zone in quarter hours (unpadded) and the adjustment; ERROR while
// the network never sent its time.
#include <cstdio>

#include "tools/modem-emulator/vendor.h"

namespace kalvora::modem {

Final HuaweiNetworkTime(Context& c, const Command& cmd) {
    if (cmd.form != Form::Query) return cmd.form == Form::Test ? Ok() : Error();
    const ModemState& s = c.state;
    if (!s.settings.nitz) return Error();
    const int zone = s.settings.zoneQuarters;
    const std::string clock = ClockText(s.NetworkNow(c.now), zone);
    char z[8];
    std::snprintf(z, sizeof z, "%+d", zone);
    c.Info("^NWTIME: " + clock.substr(0, 17) + z + ",0" + std::to_string(s.settings.dstHours));
    return Ok();
}

}  // namespace kalvora::modem

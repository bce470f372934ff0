// Huawei: "^NWTIME: yy/MM/dd,hh:mm:ss+tz,dst", local time, its zone in quarter hours without
// padding, the adjustment after it (gammu's test suite has "^NWTIME: 18/03/09,12:36:21+4,00");
// some firmware quotes it. It comes when the network gives its time, and answers AT^NWTIME? with
// the time last received: proof that the modem's clock heard the network.
#include "host/sms/vendor.h"

namespace kalvora::sms {

VendorReading ParseHuawei(std::string_view line) {
    VendorReading r;
    r.zone = ZoneOfTimeAndAdjustment(line);
    const std::string whole = WholeText(line);
    const size_t dst = whole.rfind(',');
    if (dst == std::string::npos || dst < 10) return r;
    if (auto t = ParseModemTime(whole.substr(0, dst)); t && t->zoneQuarters) r.utc = UtcOf(*t, *t->zoneQuarters);
    return r;
}

}  // namespace kalvora::sms

// Telit: AT#NITZ=7,1 has the modem take the network's date, time, zone and adjustment (7) and
// report each as "#NITZ: yy/MM/dd,hh:mm:ss+zz,dst" (1): local time, its zone in quarter hours.
// Older firmware leaves out the adjustment, or the zone too ("#NITZ: 03/12/31,16:07:54"), which
// is then no time at all. Forms as in the pmoerenhout/atcommander tests of the #NITZ report
// ("#NITZ: 15/04/03,16:07:54+08,1").
#include "host/sms/vendor.h"

namespace kalvora::sms {

VendorReading ParseTelit(std::string_view line) {
    const std::vector<std::string> fields = FieldsOf(line);
    VendorReading r;
    if (fields.size() < 2) return r;
    const auto t = ParseModemTime(TextOf(fields[0]) + "," + TextOf(fields[1]));
    if (!t) return r;
    r.zone = {t->zoneQuarters, NumberField(fields, 2)};
    if (t->zoneQuarters) r.utc = UtcOf(*t, *t->zoneQuarters);
    return r;
}

}  // namespace kalvora::sms

// Quectel (UC20 and EC25 manuals, AT+QLTS): AT+QLTS=1 answers the universal time computed from
// the last network synchronisation, "+QLTS: "yyyy/MM/dd,hh:mm:ss+zz,dst"", its zone in quarter
// hours and the adjustment after it; "+QLTS: """ when the modem never heard the network. Its
// reports are 27.007's +CTZE.
#include "host/sms/vendor.h"

namespace kalvora::sms {

VendorReading ParseQuectel(std::string_view line) {
    VendorReading r;
    r.zone = ZoneOfTimeAndAdjustment(line);
    std::string text = TextOf(AfterPrefix(line));
    if (size_t comma = text.rfind(','); comma != std::string::npos && comma > 12) text.resize(comma);
    // A time without its zone is not one the network gave.
    if (auto t = ParseModemTime(text); t && t->zoneQuarters) r.utc = UtcOf(*t, 0);
    return r;
}

}  // namespace kalvora::sms

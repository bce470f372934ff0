// Vendors' variants of the 27.007 forms, from any modem:
// - "+CIEV: nitz,"yy/MM/dd,hh:mm:ss",<tz>[,<dst>]": universal time, the zone after it (MultiTech
//   and Cinterion AT commands for EDGE (E1) modems, the nitz indicator); any other indicator
//   carries no time.
// - "%CTZV: ..." as +CTZV, a time with its zone or a zone alone.
#include "host/sms/vendor.h"

namespace kalvora::sms {

VendorReading ParseIndicators(std::string_view line) {
    std::vector<std::string> fields = FieldsOf(line);
    VendorReading r;
    if (line.starts_with("%CTZV:")) {
        r.zone = OffsetOfZoneReport(line, fields);
        r.adjustmentApart = true;
        r.utc = TimeOfFields(line, fields, false);
        return r;
    }
    if (fields.empty() || TextOf(fields[0]) != "nitz") {
        r.timeless = true;
        return r;
    }
    r.zone = {NumberField(fields, 2), NumberField(fields, 3)};
    fields.erase(fields.begin());
    r.utc = TimeOfFields(line, fields, true);
    return r;
}

}  // namespace kalvora::sms

// SIMCom (SIM800 Series AT Command Manual V1.09, AT+CLTS): with AT+CLTS=1 the modem's clock takes
// the network's local time stamps, and each comes as
// "*PSUTTZ: <year>,<month>,<day>,<hour>,<min>,<sec>,"<zone>",<dst>" (universal time in numbers),
// then "DST: <dst>" with the adjustment alone.
#include <cstdio>

#include "host/sms/vendor.h"

namespace kalvora::sms {
namespace {

std::optional<std::chrono::sys_seconds> NumberedUtc(const std::vector<std::string>& fields) {
    if (fields.size() < 6) return std::nullopt;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        auto n = ParseInt(TextOf(fields[static_cast<size_t>(i)]));
        if (!n || *n < 0 || *n > 9999) return std::nullopt;
        v[i] = *n;
    }
    if (fields.size() > 6 && !ZoneField(fields[6])) return std::nullopt;
    char text[48];
    std::snprintf(text, sizeof text, "%d/%d/%d,%d:%d:%d", v[0] < 100 ? v[0] + 2000 : v[0], v[1], v[2], v[3], v[4],
                  v[5]);
    auto t = ParseModemTime(text);
    if (!t) return std::nullopt;
    return UtcOf(*t, 0);
}

}  // namespace

VendorReading ParseSimcom(std::string_view line) {
    const std::vector<std::string> fields = FieldsOf(line);
    VendorReading r;
    if (line.starts_with("DST:")) {
        r.zone = {std::nullopt, NumberField(fields, 0)};
        r.timeless = true;
        return r;
    }
    r.zone = {NumberField(fields, 6), NumberField(fields, 7)};
    r.utc = NumberedUtc(fields);
    return r;
}

}  // namespace kalvora::sms

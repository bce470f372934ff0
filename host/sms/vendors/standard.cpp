// 27.007 8.41 and 8.42, every modem: "+CTZV: <tz>" (the offset, its adjustment apart as
// "+CTZDST: <dst>"), "+CTZE: "<tz>",<dst>,"<time>"" (local time) and "+CTZEU: ..." (universal
// time). Some modems write a time into +CTZV too, with its zone or before one.
#include "host/sms/vendor.h"

namespace kalvora::sms {

std::optional<std::chrono::sys_seconds> TimeOfFields(std::string_view line, const std::vector<std::string>& fields,
                                                     bool utc) {
    std::optional<ModemTime> time;
    std::optional<int> zone;
    bool zoneSeen = false;
    for (const std::string& f : fields) {
        std::string u = TextOf(f);
        if (!time) {
            if (auto t = ParseModemTime(u)) {
                time = t;
                continue;
            }
        }
        if (!zoneSeen) {
            // The first number is the zone (<tz>), then <dst>.
            zoneSeen = true;
            zone = ZoneField(u);
            if (!zone && ParseInt(u)) return std::nullopt;  // a zone out of every range
        }
    }
    // Some modems write the time unquoted: the whole text is then one time.
    if (!time) time = ParseModemTime(WholeText(line));
    if (!time) return std::nullopt;  // a zone-only report
    int quarters = 0;
    if (!utc) {
        if (time->zoneQuarters) {
            quarters = *time->zoneQuarters;
        } else if (zone) {
            quarters = *zone;
        } else {
            return std::nullopt;  // a local time of unknown zone is no time at all
        }
    }
    return UtcOf(*time, quarters);
}

NitzZone OffsetOfZoneReport(std::string_view line, const std::vector<std::string>& fields) {
    // <tz>, or a time with its zone, or both: the zone inside a time, else the first number.
    if (auto t = ParseModemTime(WholeText(line)); t && t->zoneQuarters) return {t->zoneQuarters, std::nullopt};
    for (size_t i = 0; i < fields.size(); ++i) {
        if (ParseModemTime(TextOf(fields[i]))) continue;
        if (auto n = NumberField(fields, i)) return {n, std::nullopt};
    }
    return {};
}

VendorReading ParseStandard(std::string_view line) {
    const std::vector<std::string> fields = FieldsOf(line);
    VendorReading r;
    if (line.starts_with("+CTZDST:")) {
        r.zone = {std::nullopt, NumberField(fields, 0)};
        r.timeless = true;
        return r;
    }
    if (line.starts_with("+CTZV:")) {
        r.zone = OffsetOfZoneReport(line, fields);
        r.adjustmentApart = true;
    } else {
        r.zone = {NumberField(fields, 0), NumberField(fields, 1)};
    }
    r.utc = TimeOfFields(line, fields, line.starts_with("+CTZEU:"));
    return r;
}

}  // namespace kalvora::sms

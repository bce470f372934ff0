#include "host/sms/modem_text.h"

#include <cstdio>

#include "host/api/sms.h"

namespace kalvora::sms {
namespace {

bool Bit(uint32_t set, int value) {
    return set & (1u << value);
}

}  // namespace

std::chrono::sys_seconds UtcOf(const ModemTime& t, int zoneQuarters) {
    using namespace std::chrono;
    const sys_days d{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}};
    return d + hours{t.hour} + minutes{t.minute} + seconds{t.second} - minutes{15LL * zoneQuarters};
}

// ---- pure helpers ---------------------------------------------------------------------------------

std::optional<CnmiOffer> ParseCnmiTest(std::string_view answer) {
    auto sets = ParseRanges(answer);
    if (sets.size() < 4) return std::nullopt;
    CnmiOffer o;
    o.mode = sets[0];
    o.mt = sets[1];
    o.bm = sets[2];
    o.ds = sets[3];
    o.bfr = sets.size() > 4 ? sets[4] : 1u;
    return o;
}

std::optional<std::string> ChooseCnmi(const CnmiOffer& o) {
    int ds;
    if (Bit(o.ds, 1)) {
        ds = 1;
    } else if (Bit(o.ds, 2)) {
        ds = 2;
    } else {
        return std::nullopt;
    }
    // Mode 2 buffers results while the link is busy (our own commands) and flushes them after;
    // mode 1 drops them then, mode 3 sends them inband.
    int mode = Bit(o.mode, 2) ? 2 : Bit(o.mode, 1) ? 1 : Bit(o.mode, 3) ? 3 : 2;
    int mt = Bit(o.mt, 1) ? 1 : 0;
    int bm = 0;
    std::string s = "AT+CNMI=" + std::to_string(mode) + "," + std::to_string(mt) + "," + std::to_string(bm) + "," +
                    std::to_string(ds);
    if (Bit(o.bfr, 0)) s += ",0";
    return s;
}

std::optional<ModemTime> ParseModemTime(std::string_view text) {
    // [yy]yy/MM/dd,[ ]hh:mm:ss[+-zz]: two- or four-digit years, the zone in quarter hours or
    // none at all, as modem manuals give it
    auto num = [&](size_t& p, size_t minDigits, size_t maxDigits) -> std::optional<int> {
        size_t start = p;
        int v = 0;
        while (p < text.size() && p - start < maxDigits && text[p] >= '0' && text[p] <= '9')
            v = v * 10 + (text[p++] - '0');
        if (p - start < minDigits) return std::nullopt;
        return v;
    };
    auto sep = [&](size_t& p, char c) {
        if (p < text.size() && text[p] == c) {
            ++p;
            return true;
        }
        return false;
    };
    size_t p = 0;
    auto y = num(p, 2, 4);
    if (!y || !sep(p, '/')) return std::nullopt;
    auto mo = num(p, 1, 2);
    if (!mo || !sep(p, '/')) return std::nullopt;
    auto d = num(p, 1, 2);
    if (!d || !sep(p, ',')) return std::nullopt;
    while (p < text.size() && text[p] == ' ')
        ++p;  // "01/01/01, 01:01:01-08" (some modems)
    auto h = num(p, 1, 2);
    if (!h || !sep(p, ':')) return std::nullopt;
    auto mi = num(p, 1, 2);
    if (!mi || !sep(p, ':')) return std::nullopt;
    auto s = num(p, 1, 2);
    if (!s) return std::nullopt;
    ModemTime t{*y < 100 ? 2000 + *y : *y, *mo, *d, *h, *mi, *s, std::nullopt};
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        const bool negative = text[p] == '-';
        ++p;
        auto z = num(p, 1, 2);
        if (!z) return std::nullopt;
        t.zoneQuarters = negative ? -*z : *z;
    }
    if (p != text.size()) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}};
    if (!ymd.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    if (t.zoneQuarters && (*t.zoneQuarters < -96 || *t.zoneQuarters > 96)) return std::nullopt;
    return t;
}

namespace {

// Zones a report may name, in quarter hours: the time-stamp range of TS 23.040 9.2.3.11 and the
// +CTZR range of 27.007 (-48..+56) both lie within it. A field beyond it (+CTZV: 999999999) is
// not a zone, and never reaches arithmetic.
constexpr int kZoneLimit = 96;

std::optional<int> ZoneField(std::string_view text) {
    auto z = ParseInt(TextOf(text));
    if (!z || *z < -kZoneLimit || *z > kZoneLimit) return std::nullopt;
    return z;
}

// *PSUTTZ: <year>,<month>,<day>,<hour>,<min>,<sec>,"<zone>",<dst>: the network's universal time
// in numbers (SIMCom).
std::optional<std::chrono::sys_seconds> ParseNumberedUtc(const std::vector<std::string>& fields) {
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

std::optional<std::chrono::sys_seconds> ParseNitz(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(colon + 1);
    std::vector<std::string> fields = SplitFields(rest);
    if (line.starts_with("*PSUTTZ:")) return ParseNumberedUtc(fields);
    // ^NWTIME: yy/MM/dd,hh:mm:ss+tz,dst (Huawei; some firmware quotes it): local time, its zone
    // in quarter hours, DST.
    if (line.starts_with("^NWTIME:")) {
        std::string whole(rest);
        while (!whole.empty() && whole.front() == ' ')
            whole.erase(0, 1);
        whole = TextOf(whole);
        const size_t dst = whole.rfind(',');
        if (dst == std::string::npos || dst < 10) return std::nullopt;
        auto t = ParseModemTime(whole.substr(0, dst));
        if (!t || !t->zoneQuarters) return std::nullopt;
        return UtcOf(*t, *t->zoneQuarters);
    }
    // +CIEV: nitz,"yy/MM/dd,hh:mm:ss",<tz>[,<dst>]: universal time, with the zone after it; any
    // other indicator carries no time.
    bool utc = line.starts_with("+CTZEU:");
    if (line.starts_with("+CIEV:")) {
        if (fields.empty() || TextOf(fields[0]) != "nitz") return std::nullopt;
        fields.erase(fields.begin());
        utc = true;
    }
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
    if (!time) {
        std::string whole(rest);
        while (!whole.empty() && whole.front() == ' ')
            whole.erase(0, 1);
        time = ParseModemTime(TextOf(whole));
    }
    if (!time) return std::nullopt;  // a zone-only report
    int quarters = 0;
    if (!utc) {
        if (time->zoneQuarters) {
            quarters = *time->zoneQuarters;
        } else if (zone) {
            // The same bound as a zone inside a time: a day either way. A larger number is no
            // zone, and would overflow on the way to minutes.
            if (*zone < -96 || *zone > 96) return std::nullopt;
            quarters = *zone;
        } else {
            return std::nullopt;  // a local time of unknown zone is no time at all
        }
    }
    return UtcOf(*time, quarters);
}

NitzZone ParseNitzZone(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view rest = line.substr(colon + 1);
    const std::vector<std::string> fields = SplitFields(rest);
    // A number as given, however large: only its range says whether it is a zone.
    auto number = [&](size_t i) -> std::optional<int> {
        if (i >= fields.size()) return std::nullopt;
        auto n = ParseInt(TextOf(fields[i]));
        if (!n || *n < -9999 || *n > 9999) return std::nullopt;
        return n;
    };
    if (line.starts_with("+CTZDST:") || line.starts_with("DST:")) return {std::nullopt, number(0)};
    if (line.starts_with("*PSUTTZ:")) return {number(6), number(7)};
    if (line.starts_with("+CTZE:") || line.starts_with("+CTZEU:")) return {number(0), number(1)};
    if (line.starts_with("+CIEV:")) {
        if (fields.empty() || TextOf(fields[0]) != "nitz") return {};
        return {number(2), number(3)};
    }
    std::string whole(rest);
    while (!whole.empty() && whole.front() == ' ')
        whole.erase(0, 1);
    whole = TextOf(whole);
    if (line.starts_with("^NWTIME:") || line.starts_with("+QLTS:")) {
        // <time><tz>,<dst>: the zone inside the time, the adjustment after the last comma.
        const size_t comma = whole.rfind(',');
        if (comma == std::string::npos || comma < 10) return {};
        NitzZone z;
        if (auto t = ParseModemTime(whole.substr(0, comma))) z.quarters = t->zoneQuarters;
        if (auto d = ParseInt(whole.substr(comma + 1)); d && *d >= -9999 && *d <= 9999) z.dstHours = d;
        return z;
    }
    if (line.starts_with("+CTZV:") || line.starts_with("%CTZV:")) {
        // <tz>, or a time with its zone, or both: the zone inside a time, else the first number.
        if (auto t = ParseModemTime(whole); t && t->zoneQuarters) return {t->zoneQuarters, std::nullopt};
        for (size_t i = 0; i < fields.size(); ++i) {
            if (ParseModemTime(TextOf(fields[i]))) continue;
            if (auto n = number(i)) return {n, std::nullopt};
        }
    }
    return {};
}

uint32_t StatusFlag(uint8_t s) {
    // TS 23.040 9.2.3.15, in the order of the status flags' own table.
    switch (s) {
    case 0x00: return MSG_STATUS_0_RECEIVEDBYSME;
    case 0x01: return MSG_STATUS_0_FORWARDEDTOSME;
    case 0x02: return MSG_STATUS_0_REPLACEDBYSC;
    case 0x20: return MSG_STATUS_0_CONGESTION_TRYING;
    case 0x21: return MSG_STATUS_0_SMEBUSY_TRYING;
    case 0x22: return MSG_STATUS_0_SMENOTRESPONDING_TRYING;
    case 0x23: return MSG_STATUS_0_SVCREJECTED_TRYING;
    case 0x24: return MSG_STATUS_0_QUALITYUNAVAIL_TRYING;
    case 0x25: return MSG_STATUS_0_SMEERROR_TRYING;
    case 0x40: return MSG_STATUS_0_REMOTEPROCERROR;
    case 0x41: return MSG_STATUS_0_INCOMPATIBLEDEST;
    case 0x42: return MSG_STATUS_0_CONNECTIONREJECTED;
    case 0x43: return MSG_STATUS_0_NOTOBTAINABLE;
    case 0x44: return MSG_STATUS_0_QUALITYUNAVAIL;
    case 0x45: return MSG_STATUS_0_NOINTERNETWORKING;
    case 0x46: return MSG_STATUS_0_VPEXPIRED;
    case 0x47: return MSG_STATUS_0_DELETEDBYORIGSME;
    case 0x48: return MSG_STATUS_0_DELETEDBYSC;
    case 0x49: return MSG_STATUS_0_NOLONGEREXISTS;
    case 0x60: return MSG_STATUS_0_CONGESTION;
    case 0x61: return MSG_STATUS_0_SMEBUSY;
    case 0x62: return MSG_STATUS_0_SMENOTRESPONDING;
    case 0x63: return MSG_STATUS_0_SVCREJECTED;
    case 0x64: return MSG_STATUS_0_QUALITYUNAVAIL_TEMP;
    case 0x65: return MSG_STATUS_0_SMEERROR;
    default: break;
    }
    if (s <= 0x0F) return MSG_STATUS_0_RESERVED_COMPLETED;
    if (s <= 0x1F) return MSG_STATUS_0_SCSPECIFIC_COMPLETED;
    if (s <= 0x2F) return MSG_STATUS_0_RESERVED_TRYING;
    if (s <= 0x3F) return MSG_STATUS_0_SCSPECIFIC_TRYING;
    if (s <= 0x4F) return MSG_STATUS_0_RESERVED_ERROR;
    if (s <= 0x5F) return MSG_STATUS_0_SCSPECIFIC_ERROR;
    if (s <= 0x6F) return MSG_STATUS_0_RESERVED_TMPERROR;
    if (s <= 0x7F) return MSG_STATUS_0_SCSPECIFIC_ERROR;
    return MSG_STATUS_0_RESERVED_ERROR;
}

}  // namespace kalvora::sms

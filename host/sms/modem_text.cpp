#include "host/sms/modem_text.h"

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

#include "tools/modem-emulator/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>

#include "host/gsm/pdu.h"

namespace kalvora::modem {

namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Whole-text integer in the given base (0: decimal, or hex with a 0x prefix).
std::optional<long> ParseInteger(std::string_view text, int base = 10) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (base == 0) {
        base = 10;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text.remove_prefix(2);
        }
    }
    if (text.empty() || text.size() > 12) return std::nullopt;
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<bool> ParseOnOff(std::string_view text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

// "YYYY-MM-DDTHH:MM:SS" with an optional "Z"; a year the time stamps can carry (2000..2099).
std::optional<std::chrono::sys_seconds> ParseIsoUtc(std::string_view text) {
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto field = [&](size_t at, size_t n) { return ParseInteger(text.substr(at, n)); };
    auto y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2), mi = field(14, 2), s = field(17, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    if (*y < 2000 || *y > 2099 || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*y)),
                                     std::chrono::month(static_cast<unsigned>(*mo)),
                                     std::chrono::day(static_cast<unsigned>(*d))};
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*s);
}

std::optional<std::string> CheckNumber(std::string_view text) {
    if (text.empty()) return std::string();
    auto address = gsm::pdu::ParseNumber(text);
    if (!address) return std::nullopt;
    return std::string(text);
}

using Setter = std::function<bool(Settings&, std::string_view)>;

const std::map<std::string, Setter, std::less<>>& Setters() {
    static const std::map<std::string, Setter, std::less<>> table = {
        {"smsc",
         [](Settings& s, std::string_view v) {
             auto n = CheckNumber(v);
             if (n) s.smsc = *n;
             return n.has_value();
         }},
        {"own-number",
         [](Settings& s, std::string_view v) {
             auto n = CheckNumber(v);
             if (n) s.ownNumber = *n;
             return n.has_value();
         }},
        {"network-time",
         [](Settings& s, std::string_view v) {
             if (v == "now") {
                 s.networkTime.reset();
                 return true;
             }
             auto t = ParseIsoUtc(v);
             if (t) s.networkTime = *t;
             return t.has_value();
         }},
        {"network-offset",
         [](Settings& s, std::string_view v) {
             auto ms = ParseInteger(v);
             // Within a century either way.
             if (!ms || *ms < -3'155'760'000'000L || *ms > 3'155'760'000'000L) return false;
             s.networkOffset = std::chrono::milliseconds(*ms);
             return true;
         }},
        {"gnss",
         [](Settings& s, std::string_view v) {
             if (v == "off") {
                 s.gnss = GnssState::Off;
             } else if (v == "nofix") {
                 s.gnss = GnssState::NoFix;
             } else if (v.starts_with("fix-after:")) {
                 auto secs = ParseInteger(v.substr(10));
                 if (!secs || *secs < 0 || *secs > 86400) return false;
                 s.gnss = GnssState::FixAfter;
                 s.gnssFixAfter = std::chrono::seconds(*secs);
             } else {
                 return false;
             }
             return true;
         }},
        {"gnss-offset",
         [](Settings& s, std::string_view v) {
             auto ms = ParseInteger(v);
             if (!ms || *ms < -86'400'000L || *ms > 86'400'000L) return false;
             s.gnssOffset = std::chrono::milliseconds(*ms);
             return true;
         }},
        {"tz",
         [](Settings& s, std::string_view v) {
             auto q = ParseInteger(v);
             if (!q || *q < -79 || *q > 79) return false;
             s.zoneQuarters = static_cast<int>(*q);
             return true;
         }},
        {"dst",
         [](Settings& s, std::string_view v) {
             auto h = ParseInteger(v);
             if (!h || *h < 0 || *h > 2) return false;
             s.dstHours = static_cast<int>(*h);
             return true;
         }},
        {"operator",
         [](Settings& s, std::string_view v) {
             if ((v.size() != 5 && v.size() != 6) || v.find_first_not_of("0123456789") != std::string_view::npos)
                 return false;
             s.operatorCode = std::string(v);
             return true;
         }},
        {"report",
         [](Settings& s, std::string_view v) {
             if (v == "cds")
                 s.report = ReportRoute::Cds;
             else if (v == "cdsi-sm")
                 s.report = ReportRoute::CdsiSm;
             else if (v == "cdsi-sr")
                 s.report = ReportRoute::CdsiSr;
             else if (v == "none")
                 s.report = ReportRoute::None;
             else
                 return false;
             return true;
         }},
        {"report-delay",
         [](Settings& s, std::string_view v) {
             auto ms = ParseInteger(v);
             if (!ms || *ms < 0 || *ms > 3600000) return false;
             s.reportDelay = std::chrono::milliseconds(*ms);
             return true;
         }},
        {"submit-delay",
         [](Settings& s, std::string_view v) {
             auto ms = ParseInteger(v);
             if (!ms || *ms < 0 || *ms > 3600000) return false;
             s.submitDelay = std::chrono::milliseconds(*ms);
             return true;
         }},
        {"incoming",
         [](Settings& s, std::string_view v) {
             auto ms = ParseInteger(v);
             if (!ms || *ms < 0 || *ms > 3600000) return false;
             s.incoming = std::chrono::milliseconds(*ms);
             return true;
         }},
        {"report-status",
         [](Settings& s, std::string_view v) {
             auto st = ParseInteger(v, 0);
             if (!st || *st < 0 || *st > 255) return false;
             s.reportStatus = static_cast<int>(*st);
             return true;
         }},
        {"report-pdu",
         [](Settings& s, std::string_view v) {
             if (v.empty()) {
                 s.reportPdu.clear();
                 return true;
             }
             auto bytes = gsm::pdu::FromHex(v);
             // Service-centre length octet, that address, then at least TP-MTI and TP-MR.
             if (!bytes || bytes->empty() || size_t{(*bytes)[0]} + 3 > bytes->size()) return false;
             size_t smscLength = (*bytes)[0];
             s.reportPdu = Upper(v);
             s.reportPduTpduLength = bytes->size() - 1 - smscLength;
             s.reportPduReference = (*bytes)[smscLength + 2];
             return true;
         }},
        {"profile",
         [](Settings& s, std::string_view v) {
             for (const ProfileTraits& p : Profiles()) {
                 if (v != p.name) continue;
                 s.profile = p.profile;
                 s.cclk = p.cclk;
                 return true;
             }
             return false;
         }},
        {"nitz",
         [](Settings& s, std::string_view v) {
             auto b = ParseOnOff(v);
             if (b) s.nitz = *b;
             return b.has_value();
         }},
        {"nitz-every",
         [](Settings& s, std::string_view v) {
             auto n = ParseInteger(v);
             if (!n || *n < 0 || *n > 86400) return false;
             s.nitzEvery = std::chrono::seconds(*n);
             return true;
         }},
        {"power-on-nitz",
         [](Settings& s, std::string_view v) {
             if (v == "off") {
                 s.powerOnNitz.reset();
                 return true;
             }
             auto ms = ParseInteger(v);
             if (!ms || *ms < 0 || *ms > 3600000) return false;
             s.powerOnNitz = std::chrono::milliseconds(*ms);
             return true;
         }},
        {"sim",
         [](Settings& s, std::string_view v) {
             if (v != "present" && v != "absent") return false;
             s.sim = v == "present";
             return true;
         }},
        {"cclk",
         [](Settings& s, std::string_view v) {
             if (v == "network")
                 s.cclk = ClockSource::Network;
             else if (v == "factory")
                 s.cclk = ClockSource::Factory;
             else
                 return false;
             return true;
         }},
        {"fail",
         [](Settings& s, std::string_view v) {
             // COMMAND:CODE, several joined with '+'.
             size_t start = 0;
             while (start <= v.size()) {
                 size_t end = v.find('+', start);
                 if (end == std::string_view::npos) end = v.size();
                 std::string_view item = v.substr(start, end - start);
                 size_t colon = item.rfind(':');
                 if (colon == std::string_view::npos || colon == 0) return false;
                 std::string name = CommandName(item.substr(0, colon));
                 std::string_view code = item.substr(colon + 1);
                 Failure failure;
                 if (Upper(code) != "ERROR") {
                     auto n = ParseInteger(code);
                     if (!n || *n < 0 || *n > 65535) return false;
                     failure.code = static_cast<int>(*n);
                 }
                 if (name.empty()) return false;
                 s.fail[name] = failure;
                 start = end + 1;
             }
             return true;
         }},
        {"echo",
         [](Settings& s, std::string_view v) {
             auto b = ParseOnOff(v);
             if (b) s.echo = *b;
             return b.has_value();
         }},
        {"iccid",
         [](Settings& s, std::string_view v) {
             const bool digits = std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
             if (!digits || (!v.empty() && (v.size() < 18 || v.size() > 20))) return false;
             s.iccid = std::string(v);
             return true;
         }},
        {"socket",
         [](Settings& s, std::string_view v) {
             if (v.size() >= 108) return false;  // longer than a Unix socket address holds
             s.socketPath = std::string(v);
             return true;
         }},
        {"hangup-after",
         [](Settings& s, std::string_view v) {
             s.hangupAfter = v.empty() ? std::string() : CommandName(v);
             return v.empty() || !s.hangupAfter.empty();
         }},
    };
    return table;
}

std::chrono::sys_seconds LocalTime(int y, unsigned mo, unsigned d, int h, int mi, int sec) {
    return std::chrono::sys_days(std::chrono::year(y) / mo / d) + std::chrono::hours(h) + std::chrono::minutes(mi) +
           std::chrono::seconds(sec);
}

}  // namespace

// What each profile reproduces, and where it is documented. Only documented behaviour is here;
// a command a source does not mention answers as the emulator's own modem does.
const std::vector<ProfileTraits>& Profiles() {
    using std::chrono::milliseconds;
    static const std::vector<ProfileTraits> table = {
        {"kalvora", Profile::Kalvora, "Kalvora", "KM-1 GSM modem (emulated)", ClockSource::Network, ClockForm::Standard,
         LocalTime(1980, 1, 1, 0, 0, 0), 0, true, milliseconds(0), nullptr, "ERROR", GnssCommands::None},
        // SIM800 Series AT Command Manual V1.09: "SIMCOM_Ltd" / "SIMCOM_SIM800"; AT+CCLK? after
        // power-on 04/01/01,00:00:40+12 (the clock nobody set); no AT+CTZR in its command set;
        // AT+CLTS=1 brings the network's time as *PSUTTZ (universal time), then DST.
        {"sim800", Profile::Sim800, "SIMCOM_Ltd", "SIMCOM_SIM800", ClockSource::Factory, ClockForm::Standard,
         LocalTime(2004, 1, 1, 0, 0, 40), 12, false, milliseconds(100), "simcom", "ERROR", GnssCommands::None},
        // Quectel EC25 & EC21 AT Commands Manual: AT+CTZR (0-2), mode 2 reports
        // +CTZE: "<tz>",<dst>,"YYYY/MM/DD,hh:mm:ss" in local time; AT+QLTS (0-2) gives the time
        // of the last network synchronisation (0), the universal (1) or local (2) time computed
        // from it, as +QLTS: "2017/01/13,03:40:48+32,0" (the manual's example form); AT+CNMI
        // ds 1 (+CDS) and 2 (+CDSI). A modem that never heard the network answers +QLTS: ""
        // (as another project's public test suite has it). The manual gives no timing: the +CTZE
        // comes 100 ms after AT+CTZR=2, within the driver's listen but not with the OK.
        // Quectel GNSS AT Commands Manual: AT+QGPS? "+QGPS: <state>", AT+QGPS=1 (+CME ERROR: 504
        // while on), AT+QGPSLOC=2 "+QGPSLOC: <UTC>,<lat>,<lon>,<hdop>,<alt>,<fix>,<cog>,<spkm>,
        // <spkn>,<date>,<nsat>" (as captured by LooUQ's LTEmC driver), +CME ERROR: 516 before a
        // fix, 505 while off.
        {"quectel", Profile::Quectel, "Quectel", "EC25", ClockSource::Network, ClockForm::Standard,
         LocalTime(1980, 1, 1, 0, 0, 0), 0, true, milliseconds(100), "quectel", "ERROR", GnssCommands::Qgps},
        // Huawei sticks as captured by gammu users (gammu issues 126 and 138, an E1752:
        // AT+CGMI "huawei", AT+CSCS? "IRA", "COMMAND NOT SUPPORT" for commands it lacks; wammu
        // issue 44, an E173: +CCLK: 2017/01/23,13:43:29, unquoted, a four-digit year, no zone);
        // ^NWTIME: 18/03/09,12:36:21+4,00 as in gammu's own test suite (local time, zone in
        // quarter hours without padding, DST).
        {"huawei", Profile::Huawei, "huawei", "E173", ClockSource::Network, ClockForm::LongYearNoZone,
         LocalTime(1980, 1, 1, 0, 0, 0), 0, true, milliseconds(0), "huawei", "COMMAND NOT SUPPORT", GnssCommands::None},
        // Motorola G24 Developer's Guide, AT Commands Reference Manual (January 31, 2007), +CCLK:
        // "01/01/01, 01:01:01-08" with a blank after the comma; the set command takes the time
        // with or without a zone (then +00), zones -47..+48; AT+CCLK=? answers
        // "88/12/31, 23:59:59, (-47-+48)"; by default the clock is the network's updated time.
        {"g24", Profile::G24, "Motorola", "G24", ClockSource::Network, ClockForm::BlankAfterComma,
         LocalTime(1980, 1, 1, 0, 0, 0), 0, true, milliseconds(0), nullptr, "ERROR", GnssCommands::None},
        // SIM7500/SIM7600 Series AT Command Manual: "SIMCOM INCORPORATED" / "SIMCOM_SIM7600E-H";
        // AT+CGPS? "+CGPS: <on/off>,<mode>", AT+CGPS=1, AT+CGPSINFO "+CGPSINFO: <lat>,<N/S>,<log>,
        // <E/W>,<date>,<UTC time>,<alt>,<speed>,<course>" (as LilyGO T-SIM7600X issue 69 captured
        // it), every field empty before a fix (issue 42); AT+CLTS as the SIM800's.
        {"sim7600", Profile::Sim7600, "SIMCOM INCORPORATED", "SIMCOM_SIM7600E-H", ClockSource::Network,
         ClockForm::Standard, LocalTime(1980, 1, 6, 0, 0, 0), 0, true, milliseconds(100), "simcom", "ERROR",
         GnssCommands::Cgps},
    };
    return table;
}

const ProfileTraits& TraitsOf(Profile profile) {
    for (const ProfileTraits& p : Profiles())
        if (p.profile == profile) return p;
    return Profiles().front();
}

std::string CommandName(std::string_view text) {
    std::string name = Upper(text);
    if (name.size() > 2 && name.starts_with("AT")) name.erase(0, 2);
    if (!name.empty() && name.front() == '+') name.erase(0, 1);
    return name;
}

std::expected<Settings, std::string> ParseSettings(const std::vector<std::string>& keyValues) {
    Settings settings;
    for (const std::string& item : keyValues) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) return std::unexpected("setting without '=': " + item);
        std::string_view key(item.data(), eq);
        std::string_view value(item.data() + eq + 1, item.size() - eq - 1);
        auto setter = Setters().find(key);
        if (setter == Setters().end()) return std::unexpected("unknown setting: " + std::string(key));
        if (!setter->second(settings, value))
            return std::unexpected("bad value for " + std::string(key) + ": " + std::string(value));
    }
    return settings;
}

std::vector<std::string> SplitSettingsList(const std::string& list) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace kalvora::modem

// V.250 basic commands and the TS 27.007 commands of identity, SIM, network, phonebook and clock.
#include <algorithm>
#include <cstdio>

#include "host/gsm/address.h"
#include "host/gsm/pdu.h"
#include "tools/modem-emulator/handlers.h"
#include "tools/modem-emulator/vendor.h"

namespace kalvora::modem {

namespace {

// Answers the basic, identity, SIM, network, phonebook and clock commands of the emulated modem.
// AddBasicHandlers enters the functions in a table by command name; each one looks at the form of
// the command, adds text lines to the Context and returns a Final. Settings live in the shared
// ModemState, so one command shapes later ones: the storage chosen with AT+CPBS decides which
// indexes AT+CPBR takes, and AT+CCLK= decides where AT+CCLK? counts from. The text helpers after
// the unnamed namespace turn a UTC time and a zone in quarter hours into the clock form of the
// profile.
constexpr const char* kManufacturer = "Kalvora";
constexpr const char* kModel = "KM-1 GSM modem (emulated)";
constexpr const char* kRevision = "KM-1 1.0";
constexpr const char* kImei = "490154203237518";
constexpr const char* kImsi = "001010123456789";
constexpr const char* kOperator = "Kalvora Net";
constexpr const char* kOwnNumberName = "Own number";

// A numeric argument within [low, high]; an empty basic-command argument counts as 0.
std::optional<int> IntIn(std::string_view arg, int low, int high, bool emptyIsZero = false) {
    // Returns before the range check, so it suits only ranges that include 0; the callers here
    // that pass true all start at 0.
    if (arg.empty() && emptyIsZero) return 0;
    auto value = ParseInt(arg);
    // Text that is no number and a number out of range give the same empty result, so a caller can
    // answer both with a single error.
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

// ---- V.250 ----

Final Echo(Context& c, const Command& cmd) {
    if (cmd.form == Form::Query) {
        c.Info(c.state.echo ? "1" : "0");
        return Ok();
    }
    // A bare ATE counts as ATE0 and switches the echo off.
    auto v = IntIn(cmd.args, 0, 1, true);
    if (!v) return Error();
    c.state.echo = *v == 1;
    return Ok();
}

// Verbose result codes only: numeric ones (V0) are not offered.
Final Verbose(Context&, const Command& cmd) {
    return cmd.args.empty() || cmd.args == "1" ? Ok() : Error();
}

// Q1 would suppress result codes and is refused; a bare ATQ counts as Q0.
Final Quiet(Context&, const Command& cmd) {
    return cmd.args.empty() || cmd.args == "0" ? Ok() : Error();
}

// Serves both Z and &F. Only profile 0, given or implied, is accepted, and the argument is checked
// before any state is lost.
Final Reset(Context& c, const Command& cmd) {
    if (!cmd.args.empty() && cmd.args != "0") return Error();
    c.state.Reset();
    return Ok();
}

// Settings that change nothing here (DCD, DTR, flow control, profile store, call progress...).
Final Accept(Context&, const Command&) {
    return Ok();
}

// These texts are the constants above, the same for all profiles, while +CGMI and +CGMM take
// theirs from the profile's traits.
Final Information(Context& c, const Command& cmd) {
    if (cmd.form != Form::Plain) return Error();
    c.Info(kManufacturer);
    c.Info(kModel);
    c.Info(std::string("Revision: ") + kRevision);
    return Ok();
}

// S-registers: S3 (CR) and S4 (LF) are fixed, the others read as 0 and take any value.
Final Register(Context& c, const Command& cmd) {
    // The table holds the names S0 to S12, so the digits after the S are the register number. The
    // fallback -1 matches neither fixed register.
    int number = ParseInt(cmd.name.substr(1)).value_or(-1);
    if (cmd.form == Form::Query) {
        char text[8];
        // Three digits with leading zeros: S3 reads "013", S4 "010", the others "000".
        std::snprintf(text, sizeof text, "%03d", number == 3 ? 13 : number == 4 ? 10 : 0);
        c.Info(text);
        return Ok();
    }
    if (cmd.form == Form::Set) {
        // An empty value counts as 0, so "ATS0=" succeeds, but "ATS3=" fails below because 0 is
        // not 13.
        auto v = IntIn(cmd.args, 0, 255, true);
        if (!v) return Error();
        if ((number == 3 && *v != 13) || (number == 4 && *v != 10)) return Error();
    }
    // The value is not stored: after ATS0=5 a query of S0 still reads "000".
    return Ok();
}

// Shared by dial (D) and answer (A): both end in a plain ERROR, whatever their arguments.
Final NoCarrier(Context&, const Command&) {
    return Error();
}

// ---- identity ----

Final IdentityText(Context& c, const Command& cmd, const char* text) {
    // The test form succeeds without text; only the plain form, such as AT+CGSN, writes the line.
    if (cmd.form == Form::Test) return Ok();
    if (cmd.form != Form::Plain) return Error();
    c.Info(text);
    return Ok();
}
// Looked up anew on each call, so the answer follows the profile that the settings name at that
// moment.
const ProfileTraits& Traits(const Context& c) {
    return TraitsOf(c.state.settings.profile);
}
Final Manufacturer(Context& c, const Command& cmd) {
    return IdentityText(c, cmd, Traits(c).manufacturer);
}
Final Model(Context& c, const Command& cmd) {
    return IdentityText(c, cmd, Traits(c).model);
}
Final Revision(Context& c, const Command& cmd) {
    return IdentityText(c, cmd, kRevision);
}
Final SerialNumber(Context& c, const Command& cmd) {
    return IdentityText(c, cmd, kImei);
}
Final Imsi(Context& c, const Command& cmd) {
    // Checked before the form, so without a SIM even AT+CIMI=? answers with the error.
    if (!c.state.settings.sim) return CmeError(kCmeSimNotInserted);
    return IdentityText(c, cmd, kImsi);
}

Final ErrorReporting(Context& c, const Command& cmd) {
    switch (cmd.form) {
    case Form::Test: c.Info("+CMEE: (0-2)"); return Ok();
    case Form::Query: c.Info("+CMEE: " + std::to_string(c.state.cmee)); return Ok();
    case Form::Set: {
        // "AT+CMEE=" with nothing after it means 0, like the plain form below.
        auto v = IntIn(cmd.args, 0, 2, true);
        if (!v) return CmeError(kCmeIncorrectParameters);
        c.state.cmee = *v;
        return Ok();
    }
    case Form::Plain: c.state.cmee = 0; return Ok();
    }
    return Error();
}

Final Charset(Context& c, const Command& cmd) {
    switch (cmd.form) {
    case Form::Test: c.Info("+CSCS: (\"GSM\",\"IRA\")"); return Ok();
    case Form::Query: c.Info("+CSCS: " + Quoted(c.state.charset)); return Ok();
    case Form::Set: {
        // The name must match exactly, in capitals. A name that cannot be unquoted gets the same
        // error as an unknown one, and the old choice stays.
        auto name = Unquote(cmd.args);
        if (!name || (*name != "GSM" && *name != "IRA")) return CmeError(kCmeNotSupported);
        c.state.charset = *name;
        return Ok();
    }
    case Form::Plain: return Ok();
    }
    return Error();
}

// ---- SIM, network ----

Final Pin(Context& c, const Command& cmd) {
    // Only the query needs a SIM; the test form succeeds without one.
    switch (cmd.form) {
    case Form::Query:
        if (!c.state.settings.sim) return CmeError(kCmeSimNotInserted);
        c.Info("+CPIN: READY");
        return Ok();
    case Form::Test: return Ok();
    default: return CmeError(kCmeNotAllowed);  // no PIN is asked for
    }
}

// TS 27.007 restricted SIM access, READ BINARY (176) of the SIM's elementary files (TS 31.102):
// EF ICCID (12258) is the card's number, its digits swapped in pairs and padded with F (TS 102
// 221); EF AD (28589) says "normal operation, two-digit MNC"; EF SPN (28486) names the operator;
// EF ECC (28599) holds 112. Any other file or command is "file not found" (status words 6A 82).
Final SimAccess(Context& c, const Command& cmd) {
    switch (cmd.form) {
    case Form::Test: return Ok();
    case Form::Set: {
        auto args = SplitFields(cmd.args);
        // Only the first two fields, command and file, are read. Later ones such as offset and
        // length are ignored, so the answer holds the whole text of the file. With fewer than two
        // fields both values stay empty and the check below refuses the command.
        auto command = args.size() >= 2 ? ParseInt(args[0]) : std::nullopt;
        auto file = args.size() >= 2 ? ParseInt(args[1]) : std::nullopt;
        if (!command || !file) return CmeError(kCmeIncorrectParameters);
        std::string data;
        // With no card number configured, file 12258 falls through to the "file not found" answer.
        if (*command == 176 && *file == 12258 && !c.state.settings.iccid.empty()) {
            data = c.state.settings.iccid;
            // The swap works on pairs, so an odd length is padded first. For example "89014"
            // becomes "89014F" and then "9810F4".
            if (data.size() % 2) data += 'F';
            for (size_t i = 0; i + 1 < data.size(); i += 2)
                std::swap(data[i], data[i + 1]);
        } else if (*command == 176 && *file == 28589) {
            data = "00000002";
        } else if (*command == 176 && *file == 28486) {
            data = "004B616C766F7261204E6574FFFFFFFFFF";  // "Kalvora Net", GSM 7-bit unpacked
        } else if (*command == 176 && *file == 28599) {
            // The number 112 padded to "112F" and swapped in pairs gives "11F2"; the remaining
            // bytes are unused filler.
            data = "11F2FFFFFFFFFFFFFFFFFFFFFFFFFF";
        } else {
            // The status words are written in decimal: 6A is 106 and 82 is 130. The AT command
            // itself still ends in OK, because the failure is the card's answer and not the
            // modem's.
            c.Info("+CRSM: 106,130");
            return Ok();
        }
        // Status words 90 00, success, in decimal.
        c.Info("+CRSM: 144,0," + Quoted(data));
        return Ok();
    }
    default: return Error();
    }
}

Final Functionality(Context& c, const Command& cmd) {
    switch (cmd.form) {
    case Form::Query: c.Info("+CFUN: 1"); return Ok();
    case Form::Test: c.Info("+CFUN: (1),(0)"); return Ok();
    // Only the start is compared, so a second argument as in AT+CFUN=1,1 is accepted too. No state
    // changes in either case.
    case Form::Set: return cmd.args.starts_with("1") ? Ok() : CmeError(kCmeNotSupported);
    case Form::Plain: return Error();
    }
    return Error();
}

Final SignalQuality(Context& c, const Command& cmd) {
    switch (cmd.form) {
    case Form::Plain: c.Info("+CSQ: 20,99"); return Ok();
    case Form::Test: c.Info("+CSQ: (0-31,99),(0-7,99)"); return Ok();
    default: return Error();
    }
}

// Common body of +CREG and +CGREG. The mode is a reference to the command's own field in
// ModemState, so the set and plain forms change the state directly. The prefix already contains
// the colon and blank: with mode 2 and a SIM the query gives "+CREG: 2,1".
Final Registration(Context& c, const Command& cmd, const char* prefix, int& mode) {
    switch (cmd.form) {
    case Form::Query:
        // Without a SIM: not registered, not searching.
        c.Info(std::string(prefix) + std::to_string(mode) + (c.state.settings.sim ? ",1" : ",0"));
        return Ok();
    case Form::Test: c.Info(std::string(prefix) + "(0-2)"); return Ok();
    case Form::Set: {
        auto v = IntIn(cmd.args, 0, 2, true);
        if (!v) return CmeError(kCmeIncorrectParameters);
        mode = *v;
        return Ok();
    }
    case Form::Plain: mode = 0; return Ok();
    }
    return Error();
}
Final NetworkRegistration(Context& c, const Command& cmd) {
    return Registration(c, cmd, "+CREG: ", c.state.creg);
}
Final PacketRegistration(Context& c, const Command& cmd) {
    return Registration(c, cmd, "+CGREG: ", c.state.cgreg);
}

// +COPS: <mode>,<format>,<oper>,<AcT> (27.007 7.3), the operator named as AT+COPS=3,<format>
// chose: its long or short name, or its numeric code.
Final Operator(Context& c, const Command& cmd) {
    // The numeric code comes from the settings, while the long and short names are fixed.
    const std::string& numeric = c.state.settings.operatorCode;
    switch (cmd.form) {
    case Form::Query: {
        // Format 0 gives the long name "Kalvora Net", 1 the short "Kalvora" and 2 the numeric
        // code. The mode is reported as 0 whatever was set, since only automatic choice exists.
        const int format = c.state.copsFormat;
        const std::string name = format == 2 ? numeric : format == 1 ? std::string("Kalvora") : std::string(kOperator);
        c.Info("+COPS: 0," + std::to_string(format) + "," + Quoted(name) + ",0");
        return Ok();
    }
    case Form::Test:
        c.Info(std::string("+COPS: (2,") + Quoted(kOperator) + ",\"Kalvora\"," + Quoted(numeric) + ",0),,(0-4),(0-2)");
        return Ok();
    case Form::Set: {
        // <mode>[,<format>[,<oper>]]: automatic (0) or the format alone (3); no manual choice.
        gsm::at::Fields f(cmd.args);
        // The fields are read in sequence, so the mode must be taken before the format.
        const auto mode = f.Int();
        const std::string rest(f.Next());
        std::optional<int> format;
        // A missing format leaves the earlier choice in place, so a plain AT+COPS=0 does not
        // change how the operator is named.
        if (!rest.empty()) {
            format = gsm::at::ParseInt(rest);
            // The format is checked ahead of the mode: "1,5" is answered with incorrect
            // parameters, "1,2" with not allowed.
            if (!format || *format < 0 || *format > 2) return CmeError(kCmeIncorrectParameters);
        }
        if (!mode || (*mode != 0 && *mode != 3)) return CmeError(kCmeNotAllowed);
        // Stored only after both checks, so a refused command changes nothing. Mode 0 with a
        // format stores it as mode 3 does.
        if (format) c.state.copsFormat = *format;
        return Ok();
    }
    case Form::Plain: return Ok();
    }
    return Error();
}

Final Battery(Context& c, const Command& cmd) {
    switch (cmd.form) {
    case Form::Plain: c.Info("+CBC: 0,80"); return Ok();
    case Form::Test: c.Info("+CBC: (0-3),(0-100)"); return Ok();
    default: return Error();
    }
}

// ---- own number, phonebook ----

Final OwnNumber(Context& c, const Command& cmd) {
    if (cmd.form == Form::Test) return Ok();
    if (cmd.form != Form::Plain) return Error();
    const std::string& own = c.state.settings.ownNumber;
    // Without a configured number the answer is OK alone, with no +CNUM line.
    if (!own.empty()) c.Info("+CNUM: " + Quoted("") + "," + Quoted(own) + "," + std::to_string(gsm::TypeOfNumber(own)));
    return Ok();
}

// Phonebooks: "SM" (empty) and "ON", the SIM's own numbers (one entry when there is one).
size_t PhonebookUsed(const ModemState& s) {
    // Only "ON" can hold an entry, and only while an own number is configured.
    return s.phonebook == "ON" && !s.settings.ownNumber.empty() ? 1 : 0;
}
// Also the highest index that AT+CPBR accepts: 1 for "ON", 100 for "SM".
int PhonebookSize(const ModemState& s) {
    return s.phonebook == "ON" ? 1 : 100;
}

Final PhonebookStorage(Context& c, const Command& cmd) {
    switch (cmd.form) {
    case Form::Test: c.Info("+CPBS: (\"SM\",\"ON\")"); return Ok();
    case Form::Query:
        // Used entries come before the capacity: "SM" reads as "SM",0,100, and "ON" with an own
        // number as "ON",1,1.
        c.Info("+CPBS: " + Quoted(c.state.phonebook) + "," + std::to_string(PhonebookUsed(c.state)) + "," +
               std::to_string(PhonebookSize(c.state)));
        return Ok();
    case Form::Set: {
        auto args = SplitFields(cmd.args);
        auto name = args.empty() ? std::nullopt : Unquote(args[0]);
        if (!name || (*name != "SM" && *name != "ON")) return CmeError(kCmeNotSupported);
        c.state.phonebook = *name;
        return Ok();
    }
    case Form::Plain: return Error();
    }
    return Error();
}

Final PhonebookRead(Context& c, const Command& cmd) {
    // The size follows the storage selected with AT+CPBS, so index 2 is valid in "SM" but an error
    // in "ON".
    int size = PhonebookSize(c.state);
    switch (cmd.form) {
    case Form::Test: c.Info("+CPBR: (1-" + std::to_string(size) + "),20,16"); return Ok();
    case Form::Set: {
        auto args = SplitFields(cmd.args);
        if (args.empty() || args.size() > 2) return CmeError(kCmeIncorrectParameters);
        auto first = IntIn(args[0], 1, size);
        // A single index is read as a range of one. If the first index is bad, the last is empty
        // too or is not compared, because the next line tests both before it dereferences them.
        auto last = args.size() == 2 ? IntIn(args[1], 1, size) : first;
        if (!first || !last || *last < *first) return CmeError(kCmeInvalidIndex);
        const std::string& own = c.state.settings.ownNumber;
        // Empty locations give no line.
        if (c.state.phonebook == "ON" && !own.empty() && *first == 1)
            c.Info("+CPBR: 1," + Quoted(own) + "," + std::to_string(gsm::TypeOfNumber(own)) + "," +
                   Quoted(kOwnNumberName));
        return Ok();
    }
    default: return Error();
    }
}

// ---- clock and time zone ----

// "yy/MM/dd,hh:mm:ss+zz" (quotes optional) as a local time and its zone. A G24 also takes a
// blank after the comma and no zone at all (zone 0), and only zones -47..+48.
std::optional<std::pair<std::chrono::sys_seconds, int>> ParseClock(std::string text, Profile profile) {
    const bool g24 = profile == Profile::G24;
    // The blank goes first, so that the length test below sees the same 17 characters with or
    // without it: "24/05/01, 10:20:30" becomes "24/05/01,10:20:30" and then gets "+00".
    if (g24 && text.size() > 9 && text[9] == ' ') text.erase(9, 1);
    if (g24 && text.size() == 17) text += "+00";
    // The length is tested first, which keeps the fixed positions after it within the string: 8
    // characters of date, a comma, 8 of time and 3 of zone make 20.
    if (text.size() != 20 || text[2] != '/' || text[5] != '/' || text[8] != ',' || text[11] != ':' || text[14] != ':' ||
        (text[17] != '+' && text[17] != '-'))
        return std::nullopt;
    auto n = [&](size_t at) { return ParseInt(std::string_view(text).substr(at, 2)); };
    auto y = n(0), mo = n(3), d = n(6), h = n(9), mi = n(12), s = n(15), z = n(18);
    if (!y || !mo || !d || !h || !mi || !s || !z || *h > 23 || *mi > 59 || *s > 59 || *z > 79) return std::nullopt;
    if (g24 && (text[17] == '-' ? *z > 47 : *z > 48)) return std::nullopt;
    // Two-digit years all fall in 2000 to 2099. The ok() test below refuses days the month does
    // not have, such as 30 February.
    std::chrono::year_month_day date{std::chrono::year(2000 + *y), std::chrono::month(*mo), std::chrono::day(*d)};
    if (!date.ok()) return std::nullopt;
    auto local =
        std::chrono::sys_days(date) + std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*s);
    // The time is still local although its type is sys_seconds; the caller has to subtract the
    // zone to get UTC. "24/05/01,10:20:30-08" gives 10:20:30 and -8.
    return std::pair{local, text[17] == '-' ? -*z : *z};
}

Final Clock(Context& c, const Command& cmd) {
    ModemState& s = c.state;
    switch (cmd.form) {
    case Form::Test:
        // Only the G24 describes its range; the other profiles answer the test form with OK alone.
        if (s.settings.profile == Profile::G24) c.Info("+CCLK: \"88/12/31, 23:59:59, (-47-+48)\"");
        return Ok();
    case Form::Query: {
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(c.now - s.start);
        std::string text;
        // The sources have an order: a time set by AT+CCLK= wins, then the factory clock if the
        // settings choose it, and otherwise the network's time.
        if (s.clockSetTo) {
            auto sinceSet = std::chrono::duration_cast<std::chrono::seconds>(c.now - s.clockSetAt);
            // ClockAnswer expects UTC and adds the zone itself, so the zone is taken off here. Set
            // to 10:00:00 with zone +08 and asked 90 seconds later, this passes 08:01:30, which is
            // written as 10:01:30+08.
            text = ClockAnswer(s, *s.clockSetTo + sinceSet - std::chrono::minutes(15 * s.clockZone), s.clockZone);
        } else if (s.settings.cclk == ClockSource::Factory) {
            // A clock nobody set: it starts at power-on from its reset value.
            const ProfileTraits& t = Traits(c);
            // The reset value is local time as well, so its zone is subtracted in the same way
            // before the time since power-on is added.
            text = ClockAnswer(s, t.factoryLocal - std::chrono::minutes(15 * t.factoryZone) + elapsed, t.factoryZone);
        } else {
            text = ClockAnswer(s, s.NetworkNow(c.now), s.settings.zoneQuarters);
        }
        c.Info("+CCLK: " + text);
        return Ok();
    }
    case Form::Set: {
        auto text = Unquote(cmd.args);
        // Text that cannot be unquoted and text that is no valid clock both end in the same error,
        // with the running clock untouched.
        auto parsed = text ? ParseClock(*text, s.settings.profile) : std::nullopt;
        if (!parsed) return CmeError(kCmeIncorrectParameters);
        // These three fields belong together: the query adds the time since clockSetAt to
        // clockSetTo and converts with clockZone. Changing one alone would shift the reported
        // time.
        s.clockSetTo = parsed->first;
        s.clockZone = parsed->second;
        s.clockSetAt = c.now;
        return Ok();
    }
    case Form::Plain:
        // G24: back to the network's time.
        if (s.settings.profile != Profile::G24) return Error();
        // Clearing this one field is enough, because the query reads clockZone and clockSetAt only
        // while it holds a value.
        s.clockSetTo.reset();
        return Ok();
    }
    return Error();
}

// Schedules one network time report, a moment from now.
void QueueNitz(Context& c) {
    // Queues without asking whether reports are switched on; ScheduleNitz makes that check.
    NetworkEvent event;
    event.kind = NetworkEvent::Kind::Nitz;
    event.due = c.now + Traits(c).reportLag;
    Schedule(c.state, std::move(event));
}

// Schedules one NITZ report now, as the network sends one when reporting is switched on.
void ScheduleNitz(Context& c) {
    // Needs both a network that sends reports and a nonzero +CTZR mode, so AT+CTZR=0 queues
    // nothing.
    if (c.state.settings.nitz && c.state.ctzr != 0) QueueNitz(c);
}

Final ZoneUpdate(Context& c, const Command& cmd) {
    switch (cmd.form) {
    case Form::Test: c.Info("+CTZU: (0,1)"); return Ok();
    case Form::Query: c.Info("+CTZU: " + std::to_string(c.state.ctzu)); return Ok();
    case Form::Set: {
        // Unlike +CMEE or +CREG, an empty argument is an error here and does not count as 0.
        auto v = IntIn(cmd.args, 0, 1);
        if (!v) return CmeError(kCmeIncorrectParameters);
        c.state.ctzu = *v;
        return Ok();
    }
    case Form::Plain: return Error();
    }
    return Error();
}

Final ZoneReporting(Context& c, const Command& cmd) {
    // Comes before the form, so a profile without the command refuses its test form as well.
    if (!Traits(c).ctzr) return Unsupported();
    switch (cmd.form) {
    case Form::Test: c.Info("+CTZR: (0-2)"); return Ok();
    case Form::Query: c.Info("+CTZR: " + std::to_string(c.state.ctzr)); return Ok();
    case Form::Set: {
        auto v = IntIn(cmd.args, 0, 2);
        if (!v) return CmeError(kCmeIncorrectParameters);
        // Must be stored before the call below, which reads it. Each accepted nonzero setting asks
        // for another report, even if the mode was the same before.
        c.state.ctzr = *v;
        ScheduleNitz(c);
        return Ok();
    }
    case Form::Plain: return Error();
    }
    return Error();
}

}  // namespace

// The caller must have added the zone already. Rounding down to days, and not towards zero, keeps
// the time of day positive even for dates before 1970.
std::string LongDate(std::chrono::sys_seconds local) {
    const auto days = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss time{local - days};
    char text[48];
    std::snprintf(text, sizeof text, "%04d/%02u/%02u,%02ld:%02ld:%02ld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text;
}

// Gives other handler groups the range check of IntIn; an empty argument yields no value here.
std::optional<int> NumberIn(std::string_view arg, int low, int high) {
    return IntIn(arg, low, high);
}

const ProfileTraits& ProfileOf(const Context& c) {
    return Traits(c);
}

// Queues unconditionally, so the caller decides whether a report is due at all.
void QueueNetworkTime(Context& c) {
    QueueNitz(c);
}

// The sign is written separately and the number made positive, since "%02d" would add a second
// minus to a negative one: -8 gives "-08", 0 gives "+00".
std::string ZoneText(int quarters) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d", quarters < 0 ? '-' : '+', quarters < 0 ? -quarters : quarters);
    return text;
}

// Takes UTC and lets the profile choose the form. The standard form leaves the switch and is
// quoted at the end; the long-year form has neither quotes nor zone.
std::string ClockAnswer(const ModemState& state, std::chrono::sys_seconds utc, int quarters) {
    switch (TraitsOf(state.settings.profile).clockForm) {
    case ClockForm::Standard: break;
    case ClockForm::BlankAfterComma: {
        std::string text = ClockText(utc, quarters);
        // The first nine characters are the date and its comma, so the blank lands just before the
        // hours: "24/05/01, 10:20:30+08".
        return Quoted(text.substr(0, 9) + " " + text.substr(9));
    }
    case ClockForm::LongYearNoZone: return LongDate(utc + std::chrono::minutes(15 * quarters));
    }
    return Quoted(ClockText(utc, quarters));
}

std::string ClockText(std::chrono::sys_seconds utc, int quarters) {
    // The zone is added before the split into day and time so that the date can roll over: 22:30
    // UTC on 1 May 2024 with zone 8 becomes "24/05/02,00:30:00+08".
    auto local = utc + std::chrono::minutes(15 * quarters);
    auto days = std::chrono::floor<std::chrono::days>(local);
    std::chrono::year_month_day date{days};
    std::chrono::hh_mm_ss time{local - days};
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02u/%02u,%02ld:%02ld:%02ld", static_cast<int>(date.year()) % 100,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text + ZoneText(quarters);
}

void AddBasicHandlers(std::map<std::string, Handler, std::less<>>& t) {
    t["E"] = Echo;
    t["V"] = Verbose;
    t["Q"] = Quiet;
    t["Z"] = Reset;
    t["&F"] = Reset;
    t["I"] = Information;
    // These succeed with any argument and in any form, because Accept looks at neither.
    for (const char* name : {"&C", "&D", "&K", "&W", "&V", "X", "L", "M", "H"})
        t[name] = Accept;
    // Each register has its own entry under its full name, and Register recovers the number from
    // that name.
    for (int n = 0; n <= 12; ++n)
        t["S" + std::to_string(n)] = Register;
    t["D"] = NoCarrier;
    t["A"] = NoCarrier;
    // Both spellings of an identity command share one function, so their answers cannot differ.
    t["+CGMI"] = t["+GMI"] = Manufacturer;
    t["+CGMM"] = t["+GMM"] = Model;
    t["+CGMR"] = t["+GMR"] = Revision;
    t["+CGSN"] = t["+GSN"] = SerialNumber;
    t["+CIMI"] = Imsi;
    t["+CMEE"] = ErrorReporting;
    t["+CSCS"] = Charset;
    t["+CPIN"] = Pin;
    t["+CFUN"] = Functionality;
    t["+CRSM"] = SimAccess;
    t["+CSQ"] = SignalQuality;
    t["+CREG"] = NetworkRegistration;
    t["+CGREG"] = PacketRegistration;
    t["+COPS"] = Operator;
    t["+CBC"] = Battery;
    t["+CNUM"] = OwnNumber;
    t["+CPBS"] = PhonebookStorage;
    t["+CPBR"] = PhonebookRead;
    t["+CCLK"] = Clock;
    t["+CTZU"] = ZoneUpdate;
    t["+CTZR"] = ZoneReporting;
    AddVendorTimeHandlers(t);
}

}  // namespace kalvora::modem

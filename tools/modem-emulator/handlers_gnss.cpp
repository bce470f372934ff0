// The GNSS receiver of the profiles that have one (Quectel AT+QGPS / AT+QGPSLOC, SIMCom AT+CGPS /
// AT+CGPSINFO). It updates once a second: every answer gives the receiver's clock at its last
// whole second. Before its fix it answers as those modems do.
#include <cstdio>

#include "tools/modem-emulator/handlers.h"

namespace kalvora::modem {

namespace {

// Quectel GNSS error codes (Quectel GNSS AT Commands Manual, summary of error codes).
constexpr int kGnssSessionOngoing = 504;
// These codes go out through CmeError, so they read "+CME ERROR: 505", or just "ERROR" while
// AT+CMEE=0.
constexpr int kGnssSessionNotActive = 505;
constexpr int kGnssNotFixed = 516;

// Each handler below compares this first, so a profile answers only its own command family and
// reports the other as unsupported, even in the test form.
GnssCommands Commands(const Context& c) {
    return TraitsOf(c.state.settings.profile).gnss;
}

void Start(ModemState& s, SteadyTime now) {
    s.gnssOn = true;
    // With the receiver off in the settings, the first start puts the fix one second ahead. A fix
    // time that already exists is kept, and the stop commands do not clear it, so a restart does
    // not wait anew.
    if (!s.gnssFixFrom && s.settings.gnss == GnssState::Off) s.gnssFixFrom = now + std::chrono::seconds(1);
}

// The receiver's last update: its clock at the whole second, as date and time texts.
struct Fix {
    char date[32];  // ddmmyy
    char time[48];  // hhmmss
};
Fix LastFix(const ModemState& s, SteadyTime now) {
    // Rounding down gives the last whole second: at 10:20:30.9 on 1 May 2024 the texts are
    // "102030" and "010524".
    const auto utc = std::chrono::floor<std::chrono::seconds>(s.GnssClock(now));
    const auto days = std::chrono::floor<std::chrono::days>(utc);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss time{utc - days};
    Fix f{};
    std::snprintf(f.date, sizeof f.date, "%02u%02u%02d", static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()), static_cast<int>(date.year()) % 100);
    std::snprintf(f.time, sizeof f.time, "%02ld%02ld%02ld", static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()), static_cast<long>(time.seconds().count()));
    return f;
}

Final QuectelPower(Context& c, const Command& cmd) {
    if (Commands(c) != GnssCommands::Qgps) return Unsupported();
    ModemState& s = c.state;
    switch (cmd.form) {
    case Form::Test: c.Info("+QGPS: (1-3),(0-255),(0-1000),(0-1000),(1-65535)"); return Ok();
    case Form::Query: c.Info(s.gnssOn ? "+QGPS: 1" : "+QGPS: 0"); return Ok();
    case Form::Set: {
        auto fields = SplitFields(cmd.args);
        // An empty optional is unequal to 1, so text that is no number is refused too. Fields
        // after the first are ignored.
        if (fields.empty() || ParseInt(fields[0]) != 1) return CmeError(kCmeIncorrectParameters);
        // The argument is checked earlier, so a wrong one gives error 50 even while a session
        // runs.
        if (s.gnssOn) return CmeError(kGnssSessionOngoing);
        Start(s, c.now);
        return Ok();
    }
    case Form::Plain: return Error();
    }
    return Error();
}

Final QuectelEnd(Context& c, const Command& cmd) {
    if (Commands(c) != GnssCommands::Qgps) return Unsupported();
    if (cmd.form != Form::Plain) return cmd.form == Form::Test ? Ok() : Error();
    // Ending twice is an error here, while AT+CGPS=0 on a stopped receiver succeeds.
    if (!c.state.gnssOn) return CmeError(kGnssSessionNotActive);
    c.state.gnssOn = false;
    return Ok();
}

// AT+QGPSLOC=<mode>: modes 0 and 1 write the position in minutes, 2 in degrees; the time alike.
Final QuectelLocation(Context& c, const Command& cmd) {
    if (Commands(c) != GnssCommands::Qgps) return Unsupported();
    const ModemState& s = c.state;
    if (cmd.form == Form::Test) return Ok();
    // Used for the plain and query forms, which carry no mode.
    int mode = 0;
    if (cmd.form == Form::Set) {
        auto v = ParseInt(cmd.args);
        if (!v || *v < 0 || *v > 2) return CmeError(kCmeIncorrectParameters);
        mode = *v;
    }
    // The session is checked before the fix: a stopped receiver gives 505, a running one still
    // without a fix 516.
    if (!s.gnssOn) return CmeError(kGnssSessionNotActive);
    if (!s.GnssFixed(c.now)) return CmeError(kGnssNotFixed);
    const Fix f = LastFix(s, c.now);
    // Both texts are the same fixed place: 0.74770 degrees times 60 is 44.8620 minutes, and west
    // becomes a minus sign in degrees.
    const char* position = mode == 2 ? "44.74770,-85.56527" : "4444.8620N,08533.9162W";
    char line[256];
    std::snprintf(line, sizeof line, "+QGPSLOC: %s.0,%s,1.2,192.0,3,277.11,0.0,0.0,%s,10", f.time, position, f.date);
    c.Info(line);
    return Ok();
}

Final SimcomPower(Context& c, const Command& cmd) {
    if (Commands(c) != GnssCommands::Cgps) return Unsupported();
    ModemState& s = c.state;
    switch (cmd.form) {
    case Form::Test: c.Info("+CGPS: (0-1),(1-3)"); return Ok();
    case Form::Query: c.Info(s.gnssOn ? "+CGPS: 1,1" : "+CGPS: 0,1"); return Ok();
    case Form::Set: {
        auto fields = SplitFields(cmd.args);
        auto on = fields.empty() ? std::nullopt : ParseInt(fields[0]);
        if (!on || *on < 0 || *on > 1) return CmeError(kCmeIncorrectParameters);
        if (*on == 1) {
            // Only starting is refused when repeated, and with a plain ERROR instead of a numbered
            // one.
            if (s.gnssOn) return Error();  // already on
            Start(s, c.now);
        } else {
            s.gnssOn = false;
        }
        return Ok();
    }
    case Form::Plain: return Error();
    }
    return Error();
}

Final SimcomInfo(Context& c, const Command& cmd) {
    if (Commands(c) != GnssCommands::Cgps) return Unsupported();
    const ModemState& s = c.state;
    if (cmd.form == Form::Test) return Ok();
    // The set form is answered like the plain one, and its argument is ignored.
    if (cmd.form != Form::Plain && cmd.form != Form::Set) return Error();
    // Having no fix is not an error for this command: the line keeps its nine fields, all empty,
    // and OK follows.
    if (!s.GnssFixed(c.now)) {
        c.Info("+CGPSINFO: ,,,,,,,,");
        return Ok();
    }
    const Fix f = LastFix(s, c.now);
    char line[256];
    // The date comes before the time here, the reverse of +QGPSLOC. The ".0" is constant because
    // LastFix gives whole seconds.
    std::snprintf(line, sizeof line, "+CGPSINFO: 4854.642423,N,00250.293354,E,%s,%s.0,17.6,0.0,", f.date, f.time);
    c.Info(line);
    return Ok();
}

}  // namespace

// All five are registered whatever the profile is; the choice between them falls when a command
// runs.
void AddGnssHandlers(std::map<std::string, Handler, std::less<>>& t) {
    t["+QGPS"] = QuectelPower;
    t["+QGPSEND"] = QuectelEnd;
    t["+QGPSLOC"] = QuectelLocation;
    t["+CGPS"] = SimcomPower;
    t["+CGPSINFO"] = SimcomInfo;
}

}  // namespace kalvora::modem

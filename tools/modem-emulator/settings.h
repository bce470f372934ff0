// Settings of the emulated modem and its network, given as "key=value" texts (arguments of
// kalvora-modem, or the comma-separated list after "--modem emulator:").
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::modem {

// How the network hands a status report to the terminal.
enum class ReportRoute {
    Cds,     // "+CDS: <length>" followed by the PDU (AT+CNMI ds=1)
    CdsiSm,  // stored in "SM", announced by +CDSI: "SM",<index> (AT+CNMI ds=2)
    CdsiSr,  // stored in "SR", announced by +CDSI: "SR",<index> (AT+CNMI ds=2)
    None,    // no status reports at all
};

// What AT+CCLK? shows.
enum class ClockSource {
    Network,  // the network's running time in the local zone (the modem follows NITZ)
    Factory,  // the modem's own clock, never synchronised: it starts at its reset value (1980-01-01
              // 00:00:00; a SIM800's 2004-01-01 00:00:40 +03:00)
};

// A forced answer for one command: "+CMS ERROR: n" (SMS commands), "+CME ERROR: n" (others), or
// a bare "ERROR" when code is empty.
struct Failure {
    std::optional<int> code;
};

// Real modems the emulator can stand in for (the table in settings.cpp names each one's sources).
enum class Profile {
    Kalvora,  // the emulator's own modem
    Sim800,   // SIMCom SIM800
    Quectel,  // Quectel EC25
    Huawei,   // Huawei E173 / E1752 USB sticks
    G24,      // Motorola G24
    Sim7600,  // SIMCom SIM7600E-H
};

// The commands of the modem's GNSS receiver, if it has one.
enum class GnssCommands {
    None,
    Qgps,  // Quectel AT+QGPS? / AT+QGPS=1, AT+QGPSLOC=<mode>
    Cgps,  // SIMCom AT+CGPS? / AT+CGPS=1, AT+CGPSINFO
};

// The GNSS receiver and its sky.
enum class GnssState {
    Off,       // off at power-on; once started it has its fix a second later
    NoFix,     // running, never a fix (no sky)
    FixAfter,  // running, fixed from gnssFixAfter after power-on
};

// How AT+CCLK? writes its time.
enum class ClockForm {
    Standard,         // "yy/MM/dd,hh:mm:ss+zz" (27.007 8.15)
    BlankAfterComma,  // "yy/MM/dd, hh:mm:ss+zz"
    LongYearNoZone,   // yyyy/MM/dd,hh:mm:ss, unquoted, without a zone
};

// What a profile changes from the emulator's own modem. Everything not named here (the other
// 27.005 and 27.007 commands) answers as the emulator's own modem does.
struct ProfileTraits {
    const char* name;  // the profile= value
    Profile profile;
    const char* manufacturer;  // AT+CGMI
    const char* model;         // AT+CGMM
    ClockSource cclk;          // AT+CCLK? after power-on, until AT+CCLK= sets it
    ClockForm clockForm;
    // The factory clock's value at power-on (local time, in zone factoryZone quarter hours).
    std::chrono::sys_seconds factoryLocal;
    int factoryZone;
    bool ctzr;  // AT+CTZR in its command set
    // How long after time reports are enabled the first one comes.
    std::chrono::milliseconds reportLag;
    // Its vendor's own way to the network time: a row of vendor_rows.cpp by name; nullptr: none.
    const char* vendorTime;
    // The final result of a command it does not have.
    const char* unsupported;
    GnssCommands gnss;
};

// Every profile, the emulator's own first.
const std::vector<ProfileTraits>& Profiles();
const ProfileTraits& TraitsOf(Profile profile);

// The user's own incoming message of the `incoming` setting.
inline constexpr const char* kIncomingFrom = "+15550999";
inline constexpr const char16_t* kIncomingText = u"Dinner at eight?";

struct Settings {
    Profile profile = Profile::Kalvora;
    std::string smsc = "+15550000";       // the default service centre (AT+CSCA?)
    std::string ownNumber = "+15550100";  // AT+CNUM and the "ON" phonebook; empty: none at all
    // The network's time at start; it runs on from there. Empty: the system's time at start.
    std::optional<std::chrono::sys_seconds> networkTime;
    // Added to the network's clock (to the system's time, or to network-time): a network whose
    // clock is not the host's, to the millisecond.
    std::chrono::milliseconds networkOffset{0};
    int zoneQuarters = 4;  // the network's zone in quarter hours (+4 is +01:00), DST included
    int dstHours = 0;      // the daylight-saving adjustment its reports say is included (0-2)
    // The operator's numeric code (AT+COPS format 2): MCC and MNC. 001 is the test network's
    // country code, which names no country.
    std::string operatorCode = "00101";
    ReportRoute report = ReportRoute::Cds;
    std::chrono::milliseconds reportDelay{2000};  // from the +CMGS answer to the report
    std::chrono::milliseconds submitDelay{0};     // from the PDU's end to the +CMGS answer
    // A message from another subscriber (kIncomingFrom, kIncomingText) arrives this long after
    // the first +CMGS answer, as any message for the user does; none when unset.
    std::optional<std::chrono::milliseconds> incoming;
    int reportStatus = 0x00;  // TP-Status of every status report
    std::string reportPdu;    // hex, service-centre address included; empty: built
    bool nitz = true;         // NITZ reports (+CTZV/+CTZE) when the terminal asks
    // Once reports are on, a further one every so often (as networks send them at registration
    // and on zone changes); 0: only the one that follows switching them on.
    std::chrono::seconds nitzEvery{0};
    // The network's time this long after power-on, unasked (whatever AT+CTZR says) and before any
    // registration, as some networks send it to a modem that only camps on a cell; empty: none.
    std::optional<std::chrono::milliseconds> powerOnNitz;
    bool sim = true;  // false: no SIM (AT+CIMI and AT+CPIN? say so, never registered)
    ClockSource cclk = ClockSource::Network;
    std::map<std::string, Failure> fail;        // by command name (see CommandName)
    bool echo = true;                           // echo at start; ATE0/ATE1 change it
    std::string hangupAfter;                    // command name after whose answer the modem goes silent
    std::string iccid = "8901410321111851072";  // the SIM's card number (AT+CRSM); empty: unreadable
    std::string socketPath;                     // also serve the modem on this Unix stream socket
    GnssState gnss = GnssState::Off;            // the receiver, for profiles that have one
    std::chrono::milliseconds gnssFixAfter{0};  // FixAfter: from power-on to the first fix
    // The receiver's clock against true time (the system's time, or network-time, without the
    // network's offset).
    std::chrono::milliseconds gnssOffset{0};

    // report-pdu decoded: its whole bytes, the TPDU length and the reference it carries.
    size_t reportPduTpduLength = 0;
    int reportPduReference = 0;
};

// Parses "key=value" texts over the defaults. An unknown key, a text without '=' or a value out
// of range is an error naming the key and the value.
std::expected<Settings, std::string> ParseSettings(const std::vector<std::string>& keyValues);

// The name a command goes by in `fail` and `hangup-after`: upper case, without "AT" and '+':
// "AT+CMGS" and "cmgs" are "CMGS", "ATE" is "E", "AT&F" is "&F", the empty command "AT" is "AT".
std::string CommandName(std::string_view text);

// Splits "a=1,b=2" at its commas (for "--modem emulator:a=1,b=2"). Empty parts are dropped.
std::vector<std::string> SplitSettingsList(const std::string& list);

}  // namespace kalvora::modem

// The SMS service through ModemManager (org.freedesktop.ModemManager1 on the system bus, with
// sd-bus): for a modem that ModemManager owns, so that it stays available to everything else.
//
// A message goes out as Messaging.Create + Sms.Send; ModemManager never updates the sent object,
// its delivery report arrives as a new SMS object (Messaging.Added, PduType 3) that is matched by
// message reference and number. Both objects are deleted once the report is read, and so is our
// own message when it comes back to our own number. ModemManager has no call for the default
// service centre: SmsGetSMSC gives the centre of a report or a received message of this run.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/gsm/pdu.h"
#include "host/sms/backend.h"
#include "host/sms/network_time.h"

namespace kalvora::sms::mm {

namespace pdu = gsm::pdu;  // the codec is the GSM library's

// True for "mm" and "mm:SELECTOR" (the --modem choices of this backend).
bool IsChoice(std::string_view modemChoice);

// How the modem is picked: the only one, or by index (the N of .../Modem/N), IMEI (14 to 17
// digits) or object path.
struct Selector {
    enum class Kind { Only, Index, Imei, Path } kind = Kind::Only;
    std::string value;
};
// Parses "mm" or "mm:SELECTOR"; an error names what is wrong with the text.
std::expected<Selector, std::string> ParseChoice(std::string_view modemChoice);

// The backend for `selector`. It connects to the bus on first use, not here.
std::unique_ptr<Backend> Make(Selector selector);

// ---- pieces exposed for tests -----------------------------------------------------------------

// The status for a D-Bus error name: ModemManager's message errors are TS 27.005 codes
// (Message.Unknown is +CMS ERROR 500, ...), the others are the fixed host statuses (not
// authorized: ERROR_ACCESS_DENIED, wrong state: ERROR_NOT_READY, no ModemManager on the bus:
// ERROR_DEVICE_NOT_CONNECTED). An unknown name is E_FAIL.
HRESULT StatusOfError(std::string_view errorName);

// What a failed call writes to the trace: "sms: ModemManager: MEMBER: NAME: MESSAGE".
std::string ErrorLine(std::string_view member, std::string_view errorName, std::string_view message);

// A ModemManager time text: "YYYY-MM-DDTHH:MM:SS" with a zone "Z", "+HH", "+HHMM" or "+HH:MM"
// (ModemManager writes "+01"). nullopt when it is not one, or the zone is missing or out of range.
std::optional<pdu::Timestamp> ParseTime(std::string_view text);

// The network-time store's sources as ModemManager gives them: StatusReport, a status report's
// discharge time (the service centre's clock); ModemClock, Time.GetNetworkTime (on most modems
// the modem's own clock); NetworkReport, the NetworkTimeChanged signal (what the network sent).
// The name of the call or signal a source's reading came from, for the trace.
const char* SourceName(TimeSource source);

struct TimeReading {
    std::chrono::sys_time<std::chrono::milliseconds> utc;
    TimeSource source;
};

}  // namespace kalvora::sms::mm

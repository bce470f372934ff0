// The SMS service's operations: checked arguments, then the installed backend (the AT modem's in
// at_backend.cpp unless another was installed), and the conversions between the platform's
// records and the driver's values that the backends share.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "host/gsm/address.h"
#include "host/gsm/pdu.h"
#include "host/kernel/clock.h"
#include "host/kernel/notice.h"
#include "host/kernel/paths.h"
#include "host/kernel/results.h"
#include "host/kernel/trace.h"
#include "host/kernel/utf.h"
#include "host/sms/backend.h"
#include "host/sms/listen.h"
#include "host/sms/modem.h"
#include "host/sms/network_time.h"
#include "host/sms/service_internal.h"

namespace kalvora::sms {

Backend::~Backend() = default;
void Backend::Listen(std::function<void(const NetworkTime::Heard&)>) {}
HRESULT Backend::AskTime() {
    return E_NOTIMPL;
}
int Backend::ModemFd() const {
    return -1;
}
bool Backend::TakeIn() {
    return false;
}
DeviceSource::~DeviceSource() = default;

// ---- conversions between the platform's records and the driver's values ---------------------------

std::optional<std::string> AddressText(const SMS_ADDRESS& a) {
    std::string out;
    for (size_t i = 0; i < SMS_MAX_ADDRESS_LENGTH; ++i) {
        const WCHAR c = a.ptsAddress[i];
        if (c == 0) return out;
        if (c > 0x7E || c < 0x20) return std::nullopt;  // nothing a number can hold
        out += static_cast<char>(c);
    }
    return std::nullopt;  // not terminated
}

void FillAddress(SMS_ADDRESS& out, const pdu::Address& a) {
    std::memset(&out, 0, sizeof out);
    out.smsatAddressType = gsm::IsInternational(a.type)  ? SMSAT_INTERNATIONAL
                           : gsm::IsAlphanumeric(a.type) ? SMSAT_ALPHANUMERIC
                                                         : SMSAT_UNKNOWN;
    // Address texts are ASCII, or UTF-8 for alphanumeric ones; the record keeps its terminator.
    const std::u16string text = kernel::FromUtf8(a.text);
    const size_t n = std::min(text.size(), size_t{SMS_MAX_ADDRESS_LENGTH - 1});
    std::copy_n(text.begin(), n, out.ptsAddress);
}

SYSTEMTIME ToSystemTime(std::chrono::sys_time<std::chrono::milliseconds> t) {
    return kernel::UnixMsToSystemTime(t.time_since_epoch().count());
}

std::expected<pdu::Submit, HRESULT> BuildSubmit(const SMS_ADDRESS* smscAddress, const SMS_ADDRESS* destination,
                                                const BYTE* data, DWORD dataSize, const BYTE* providerData,
                                                DWORD providerDataSize, SMS_DATA_ENCODING encoding) {
    if (!destination) return std::unexpected(E_INVALIDARG);
    if (dataSize % 2 != 0 || (dataSize > 0 && !data)) return std::unexpected(E_INVALIDARG);
    pdu::Submit s;
    auto number = AddressText(*destination);
    if (!number) return std::unexpected(E_INVALIDARG);
    auto address = pdu::ParseNumber(*number);
    if (!address) {
        trace::Line("sms: destination refused: %s", address.error().c_str());
        return std::unexpected(E_INVALIDARG);
    }
    s.destination = *address;
    if (destination->smsatAddressType == SMSAT_INTERNATIONAL) s.destination.type = pdu::kToaInternational;
    if (smscAddress) {
        auto text = AddressText(*smscAddress);
        if (!text) return std::unexpected(E_INVALIDARG);
        auto smsc = pdu::ParseNumber(*text);
        if (!smsc) return std::unexpected(E_INVALIDARG);
        s.smsc = *smsc;
    }
    if (providerData) {
        if (providerDataSize < sizeof(TEXT_PROVIDER_SPECIFIC_DATA)) return std::unexpected(E_INVALIDARG);
        TEXT_PROVIDER_SPECIFIC_DATA p;
        std::memcpy(&p, providerData, sizeof p);
        s.statusReportRequest = p.dwMessageOptions & PS_MESSAGE_OPTION_STATUSREPORT;
        if (p.psMessageClass > PS_MESSAGE_CLASS3) return std::unexpected(E_INVALIDARG);
        s.coding.messageClass = static_cast<int>(p.psMessageClass);
    }
    s.text.resize(dataSize / 2);
    if (dataSize > 0) std::memcpy(s.text.data(), data, dataSize);
    switch (encoding) {
    case SMSDE_OPTIMAL: s.autoAlphabet = true; break;
    case SMSDE_GSM:
        s.autoAlphabet = false;
        s.coding.alphabet = pdu::Alphabet::Gsm7;
        break;
    case SMSDE_UCS2:
        s.autoAlphabet = false;
        s.coding.alphabet = pdu::Alphabet::Ucs2;
        break;
    default: return std::unexpected(E_INVALIDARG);
    }
    // Everything that could make the PDU fail (text too long, alphabet) is found here, before any
    // byte goes to the modem.
    if (auto e = pdu::EncodeSubmit(s); !e) {
        trace::Line("sms: message refused: %s", e.error().c_str());
        return std::unexpected(E_INVALIDARG);
    }
    return s;
}

void FillStatus(SMS_STATUS_INFORMATION& out, SMS_MESSAGE_ID id, const pdu::StatusReport& r) {
    std::memset(&out, 0, sizeof out);
    out.smsmidMessageID = id;
    out.dwMessageStatus0 = StatusFlag(r.status);
    out.dwMessageStatus1 = 0;
    FillAddress(out.smsaRecipientAddress, r.recipient);
    using std::chrono::milliseconds;
    out.stServiceCenterTimeStamp =
        ToSystemTime(std::chrono::time_point_cast<milliseconds>(pdu::ToUtc(r.serviceCentreTime)));
    out.stDischargeTime = ToSystemTime(std::chrono::time_point_cast<milliseconds>(pdu::ToUtc(r.dischargeTime)));
}

// ---- the network time both backends keep ---------------------------------------------------------

std::string NetworkTimeFile() {
    auto dir = kernel::StateDir();
    return dir ? *dir + "/network-time" : std::string();
}

NetworkTime& TimeStore(std::optional<NetworkTime>& store, const std::function<void(const NetworkTime::Heard&)>& heard) {
    if (!store) {
        store.emplace(NetworkTimeFile(), NetworkTime::SystemSource());
        store->OnHeard(heard);
    }
    return *store;
}

namespace {
// The source's name for machines (--json, --metrics, the journal); kept as documented.
const char* SourceKind(TimeSource source) {
    switch (source) {
    case TimeSource::StatusReport: return "status-report";
    case TimeSource::CentreStamp: return "centre-stamp";
    case TimeSource::NetworkReport: return "network-report";
    case TimeSource::Gnss: return "gnss";
    case TimeSource::ModemClock: break;
    }
    return "modem-clock";
}
}  // namespace

HRESULT AnswerTime(NetworkTime& time, HRESULT modem, SYSTEMTIME* out, DWORD* margin, const ZoneReport& zone) {
    time.Flush();
    auto now = time.Now();
    if (!now) return FAILED(modem) ? modem : HRESULT_FROM_WIN32(ERROR_NOT_READY);
    *out = ToSystemTime(now->utc);
    const std::string source = DescribeReading(*now);
    kernel::NoteTimeSource(source, SourceKind(now->source), now->age.count(), now->margin.count());
    kernel::NoteTimeAge(now->age);
    trace::Line("sms: time from %s, margin %lld ms", source.c_str(), static_cast<long long>(now->margin.count()));
    (void)TakeZoneReport(zone, std::chrono::floor<std::chrono::seconds>(now->utc));
    // Half the window the source left (one-second stamps, the time a report travelled) and the
    // drift since it arrived, in milliseconds.
    if (margin) *margin = static_cast<DWORD>(std::clamp<long long>(now->margin.count(), 0, 0x7FFFFFFF));
    return S_OK;
}

namespace {

Backend* g_installed = nullptr;

Backend& Current() {
    return g_installed ? *g_installed : AtModemBackend();
}

}  // namespace

void Install(Backend* backend) {
    g_installed = backend;
}

// ---- the service mode (listen.h): the installed backend's ----------------------------------------

void ListenForTime(std::function<void(const NetworkTime::Heard&)> heard) {
    Current().Listen(std::move(heard));
}

HRESULT AskTime() {
    return Current().AskTime();
}

int ModemFd() {
    return Current().ModemFd();
}

bool TakeIn() {
    return Current().TakeIn();
}

}  // namespace kalvora::sms

// ---- the platform's operations ---------------------------------------------------------------------

namespace {
// Every operation the program checks is recorded with its result: a failure for the exit status
// and the run's results, a success as a modem that answered.
HRESULT Recorded(const char* call, HRESULT hr) {
    kalvora::results::RecordStatus(call, hr);
    return hr;
}
}  // namespace

HRESULT SmsOpen(const WCHAR* protocol, DWORD modes, SMS_HANDLE* handle, HANDLE* messageAvailableEvent) {
    return Recorded("SmsOpen", kalvora::sms::Current().Open(protocol, modes, handle, messageAvailableEvent));
}

HRESULT SmsClose(SMS_HANDLE handle) {
    return kalvora::sms::Current().Close(handle);
}

HRESULT SmsSendMessage(SMS_HANDLE handle, const SMS_ADDRESS* smscAddress, const SMS_ADDRESS* destination,
                       const SYSTEMTIME* validityPeriod, const BYTE* data, DWORD dataSize, const BYTE* providerData,
                       DWORD providerDataSize, SMS_DATA_ENCODING encoding, DWORD options, SMS_MESSAGE_ID* messageId) {
    // The one message this program sends is a time update's. While the clock is known not to
    // take a setting, that message (which the network may charge) is not sent at all.
    if (auto refusal = kalvora::kernel::CannotSetClock()) {
        kalvora::notice::Warn(refusal->reason + "; the SMS was not sent");
        return Recorded("SmsSendMessage", HRESULT_FROM_WIN32(refusal->error));
    }
    return Recorded("SmsSendMessage",
                    kalvora::sms::Current().Send(handle, smscAddress, destination, validityPeriod, data, dataSize,
                                                 providerData, providerDataSize, encoding, options, messageId));
}

HRESULT SmsGetMessageStatus(SMS_HANDLE handle, SMS_MESSAGE_ID messageId, SMS_STATUS_INFORMATION* status,
                            DWORD timeoutMs) {
    return Recorded("SmsGetMessageStatus",
                    kalvora::sms::Current().GetMessageStatus(handle, messageId, status, timeoutMs));
}

HRESULT SmsGetSMSC(SMS_ADDRESS* smscAddress) {
    return Recorded("SmsGetSMSC", kalvora::sms::Current().GetSmsc(smscAddress));
}

HRESULT SmsGetPhoneNumber(SMS_ADDRESS* address) {
    return Recorded("SmsGetPhoneNumber", kalvora::sms::Current().GetPhoneNumber(address));
}

HRESULT SmsGetTime(SYSTEMTIME* currentTime, DWORD* errorMargin) {
    return Recorded("SmsGetTime", kalvora::sms::Current().GetTime(currentTime, errorMargin));
}

// The SMS service's operations: checked arguments, then the installed backend. The modem backend
// opens the device its source finds on first use, keeps one channel, and turns the platform's
// records into the driver's values and back.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "host/gsm/address.h"
#include "host/gsm/pdu.h"
#include "host/kernel/clock.h"
#include "host/kernel/notice.h"
#include "host/kernel/paths.h"
#include "host/kernel/trace.h"
#include "host/kernel/utf.h"
#include "host/kernel/wait.h"
#include "host/sms/backend.h"
#include "host/sms/listen.h"
#include "host/sms/modem.h"
#include "host/sms/network_time.h"
#include "host/sms/port.h"
#include "host/sms/service_internal.h"

namespace kalvora::sms {

Backend::~Backend() = default;
DeviceSource::~DeviceSource() = default;

namespace {

using namespace std::chrono_literals;

// After a modem was found silent, operations fail at once for this long before it is tried again
// (a new channel tries at once).
constexpr auto kRetryAfter = 5s;
// Every operation ends within its deadline, whatever the modem does (late answers, no answers, a
// flood of notices), opening and initialising the modem included. SmsGetMessageStatus ends
// within the time-out it is given.
constexpr auto kCallDeadline = 10s;  // SmsOpen, SmsGetSMSC, SmsGetPhoneNumber, SmsGetTime
constexpr auto kSendDeadline = 30s;  // SmsSendMessage
// A device opened again after its modem was lost is first left alone this long, so that what it
// still had to say has come (and is then dropped).
constexpr auto kSettle = 1s;

}  // namespace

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

HRESULT AnswerTime(NetworkTime& time, HRESULT modem, SYSTEMTIME* out, DWORD* margin, const ZoneReport& zone) {
    time.Flush();
    auto now = time.Now();
    if (!now) return FAILED(modem) ? modem : HRESULT_FROM_WIN32(ERROR_NOT_READY);
    *out = ToSystemTime(now->utc);
    const std::string source = DescribeReading(*now);
    kernel::NoteTimeSource(source);
    kernel::NoteTimeAge(now->age);
    trace::Line("sms: time from %s, margin %lld ms", source.c_str(), static_cast<long long>(now->margin.count()));
    (void)TakeZoneReport(zone, std::chrono::floor<std::chrono::seconds>(now->utc));
    // Half the window the source left (one-second stamps, the time a report travelled) and the
    // drift since it arrived, in milliseconds.
    if (margin) *margin = static_cast<DWORD>(std::clamp<long long>(now->margin.count(), 0, 0x7FFFFFFF));
    return S_OK;
}

namespace {

// ---- the modem backend ----------------------------------------------------------------------------

class ModemBackend final : public Backend {
public:
    void Use(DeviceSource* source) {
        Shutdown();
        source_ = source;
    }

    void Shutdown() {
        if (time_) time_->Flush();
        modem_.reset();
        channel_ = 0;
        silentSince_.reset();
    }

    HRESULT Open(const WCHAR* protocol, DWORD modes, SMS_HANDLE* handle, HANDLE* event) override {
        Call call(*this, kCallDeadline);
        if (!protocol || !handle) return E_INVALIDARG;
        if (std::u16string_view(protocol) != SMS_MSGTYPE_TEXT) return E_INVALIDARG;
        if (!(modes & SMS_MODE_SEND) || (modes & ~static_cast<DWORD>(SMS_MODE_SEND | SMS_MODE_RECEIVE)))
            return E_INVALIDARG;
        if (event) *event = nullptr;  // no message-available event is offered
        // The channel left open is released now: its reports are forgotten.
        if (channel_ != 0 && modem_) modem_->ForgetReports();
        channel_ = 0;
        silentSince_.reset();  // a new channel gives a silent modem another chance
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        channel_ = ++lastChannel_;
        if (channel_ == 0) channel_ = ++lastChannel_;
        *handle = reinterpret_cast<SMS_HANDLE>(static_cast<uintptr_t>(channel_));
        return S_OK;
    }

    HRESULT Close(SMS_HANDLE handle) override {
        if (!Valid(handle)) return E_INVALIDARG;
        if (modem_) modem_->ForgetReports();
        channel_ = 0;
        return S_OK;
    }

    HRESULT Send(SMS_HANDLE handle, const SMS_ADDRESS* smscAddress, const SMS_ADDRESS* destination,
                 const SYSTEMTIME* /*validityPeriod: messages go without one*/, const BYTE* data, DWORD dataSize,
                 const BYTE* providerData, DWORD providerDataSize, SMS_DATA_ENCODING encoding, DWORD /*options*/,
                 SMS_MESSAGE_ID* messageId) override {
        Call call(*this, kSendDeadline);
        if (!Valid(handle)) return E_INVALIDARG;
        auto submit = BuildSubmit(smscAddress, destination, data, dataSize, providerData, providerDataSize, encoding);
        if (!submit) return submit.error();
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        auto mr = modem_->Send(*submit);
        NoteSilence();
        if (!mr) return mr.error();
        if (messageId) *messageId = *mr;
        return S_OK;
    }

    HRESULT GetMessageStatus(SMS_HANDLE handle, SMS_MESSAGE_ID id, SMS_STATUS_INFORMATION* status,
                             DWORD timeoutMs) override {
        const auto total = std::chrono::milliseconds(timeoutMs);
        Call call(*this, total);
        if (!Valid(handle) || !status || id > 0xFF) return E_INVALIDARG;
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        wait::Scope scope("Waiting for delivery report", total);
        auto report = modem_->WaitReport(static_cast<uint8_t>(id), *deadline_);
        NoteSilence();
        if (!report) return report.error();
        FillStatus(*status, id, *report);
        return S_OK;
    }

    HRESULT GetSmsc(SMS_ADDRESS* out) override {
        Call call(*this, kCallDeadline);
        if (!out) return E_INVALIDARG;
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        auto a = modem_->Smsc();
        NoteSilence();
        if (!a) return a.error();
        FillAddress(*out, *a);
        return S_OK;
    }

    HRESULT GetPhoneNumber(SMS_ADDRESS* out) override {
        Call call(*this, kCallDeadline);
        if (!out) return E_INVALIDARG;
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        auto n = modem_->OwnNumber();
        NoteSilence();
        if (!n) return n.error();
        auto a = pdu::ParseNumber(*n);
        FillAddress(*out, a ? *a : pdu::Address{*n, pdu::kToaUnknown});
        return S_OK;
    }

    HRESULT GetTime(SYSTEMTIME* out, DWORD* margin) override {
        Call call(*this, kCallDeadline);
        if (!out) return E_INVALIDARG;
        // What the modem has to say is taken in first. The time heard before belongs to the
        // modem it came from: with no modem answering now, none is known.
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        modem_->RefreshTime();
        const bool lost = modem_->Dead();
        NoteSilence();
        if (lost) return kNotConnected;
        return AnswerTime(Time(), S_OK, out, margin, modem_->Zone());
    }

    // ---- the service mode (listen.h) ----
    void Listen(std::function<void(const NetworkTime::Heard&)> heard) {
        heard_ = std::move(heard);
        if (time_) time_->OnHeard(heard_);
    }

    HRESULT AskTime() {
        Call call(*this, kCallDeadline);
        // A modem opened now has just been asked, by its start.
        const bool opened = !modem_;
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        if (!opened) modem_->RefreshTime();
        NoteSilence();
        if (time_) time_->Flush();
        return modem_ ? S_OK : kNotConnected;
    }

    int ModemFd() const { return modem_ ? modem_->Fd() : -1; }

    bool TakeIn() {
        if (!modem_) return false;
        Call call(*this, kCallDeadline);
        modem_->TakeIn();
        NoteSilence();
        if (time_) time_->Flush();
        return modem_ != nullptr;
    }

private:
    // One platform call: its deadline holds for everything the modem does in it.
    class Call {
    public:
        Call(ModemBackend& backend, std::chrono::milliseconds bound) : backend_(backend) {
            backend_.deadline_ = SteadyClock().Now() + bound;
            if (backend_.modem_) backend_.modem_->SetDeadline(backend_.deadline_);
        }
        ~Call() {
            if (backend_.modem_) backend_.modem_->SetDeadline(std::nullopt);
            backend_.deadline_.reset();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        ModemBackend& backend_;
    };

    bool Valid(SMS_HANDLE h) const {
        return channel_ != 0 && reinterpret_cast<uintptr_t>(h) == static_cast<uintptr_t>(channel_);
    }

    NetworkTime& Time() {
        if (!time_) {
            time_.emplace(NetworkTimeFile(), NetworkTime::SystemSource());
            time_->OnHeard(heard_);
        }
        return *time_;
    }

    void NoteSilence() {
        if (modem_ && modem_->Dead()) {
            trace::Line("sms: modem stopped answering");
            modem_.reset();
            silentSince_ = std::chrono::steady_clock::now();
            lostAt_ = silentSince_;
        }
    }

    HRESULT EnsureModem() {
        if (time_) time_->Flush();  // what the last operation learned, now that it has answered
        if (modem_) return S_OK;
        if (silentSince_ && std::chrono::steady_clock::now() - *silentSince_ < kRetryAfter) return kNotConnected;
        if (!source_) {
            trace::Line("sms: no modem device");
            return kNotConnected;
        }
        auto device = source_->Find();
        if (!device) {
            trace::Line("sms: %s", device.error().c_str());
            return kNotConnected;
        }
        const std::string& path = device->path;
        if (lostAt_) Settle();
        auto port = Port::Open(path, device->baud);
        if (!port) {
            trace::Line("sms: %s", port.error().c_str());
            silentSince_ = std::chrono::steady_clock::now();
            return kNotConnected;
        }
        trace::Line("sms: modem %s", path.c_str());
        auto m = Modem::Start(std::move(*port), Time(), SteadyClock(), ModemStart{deadline_, lostAt_.has_value()});
        if (!m) {
            // A modem that answered, if only with errors, is no silent one: tried again at the
            // next operation, at once.
            if (m.error() == kNotConnected) {
                silentSince_ = std::chrono::steady_clock::now();
                lostAt_ = silentSince_;
            }
            return m.error();
        }
        modem_ = std::move(*m);
        modem_->SetDeadline(deadline_);
        lostAt_.reset();
        return S_OK;
    }

    // Waits out what is left of kSettle since the modem was lost, within the call's deadline.
    void Settle() {
        auto until = *lostAt_ + kSettle;
        if (deadline_ && *deadline_ < until) until = *deadline_;
        wait::Scope scope("Waiting for the modem", until - std::chrono::steady_clock::now());
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(wait::kSlice, until - std::chrono::steady_clock::now()));
            wait::Pump();
        }
    }

    DeviceSource* source_ = nullptr;
    std::function<void(const NetworkTime::Heard&)> heard_;  // the service mode's listener
    std::optional<NetworkTime> time_;
    std::unique_ptr<Modem> modem_;
    std::optional<std::chrono::steady_clock::time_point> silentSince_;
    std::optional<std::chrono::steady_clock::time_point> lostAt_;    // the modem was lost then
    std::optional<std::chrono::steady_clock::time_point> deadline_;  // of the call in progress
    unsigned channel_ = 0;
    unsigned lastChannel_ = 0;
};

ModemBackend& TheModem() {
    static ModemBackend modem;
    return modem;
}

Backend* g_installed = nullptr;

Backend& Current() {
    return g_installed ? *g_installed : TheModem();
}

}  // namespace

void Install(Backend* backend) {
    g_installed = backend;
}

void UseDevice(DeviceSource* source) {
    TheModem().Use(source);
}

void Shutdown() {
    TheModem().Use(nullptr);
}

void ListenForTime(std::function<void(const NetworkTime::Heard&)> heard) {
    TheModem().Listen(std::move(heard));
}

HRESULT AskTime() {
    return TheModem().AskTime();
}

int ModemFd() {
    return TheModem().ModemFd();
}

bool TakeIn() {
    return TheModem().TakeIn();
}

}  // namespace kalvora::sms

// ---- the platform's operations ---------------------------------------------------------------------

HRESULT SmsOpen(const WCHAR* protocol, DWORD modes, SMS_HANDLE* handle, HANDLE* messageAvailableEvent) {
    return kalvora::sms::Current().Open(protocol, modes, handle, messageAvailableEvent);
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
        return HRESULT_FROM_WIN32(refusal->error);
    }
    return kalvora::sms::Current().Send(handle, smscAddress, destination, validityPeriod, data, dataSize, providerData,
                                        providerDataSize, encoding, options, messageId);
}

HRESULT SmsGetMessageStatus(SMS_HANDLE handle, SMS_MESSAGE_ID messageId, SMS_STATUS_INFORMATION* status,
                            DWORD timeoutMs) {
    return kalvora::sms::Current().GetMessageStatus(handle, messageId, status, timeoutMs);
}

HRESULT SmsGetSMSC(SMS_ADDRESS* smscAddress) {
    return kalvora::sms::Current().GetSmsc(smscAddress);
}

HRESULT SmsGetPhoneNumber(SMS_ADDRESS* address) {
    return kalvora::sms::Current().GetPhoneNumber(address);
}

HRESULT SmsGetTime(SYSTEMTIME* currentTime, DWORD* errorMargin) {
    return kalvora::sms::Current().GetTime(currentTime, errorMargin);
}

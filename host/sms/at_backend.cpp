// The SMS service over an AT modem: opens the device its source finds on first use, keeps one
// channel, runs every platform call within its deadline on the clock it was given, and gives a
// modem that stopped answering a rest before it is tried again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "host/kernel/trace.h"
#include "host/kernel/wait.h"
#include "host/sms/backend.h"
#include "host/sms/clock.h"
#include "host/sms/gnss_port.h"
#include "host/sms/listen.h"
#include "host/sms/modem.h"
#include "host/sms/network_time.h"
#include "host/sms/port.h"
#include "host/sms/service_internal.h"

namespace kalvora::sms {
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

class ModemBackend final : public Backend {
public:
    // Every time the backend reads or waits on, its deadlines and the driver's included, is
    // `clock`'s.
    explicit ModemBackend(Clock& clock) : clock_(clock) {}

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
        ReadGnssPort();
        const bool lost = modem_->Dead();
        NoteSilence();
        if (lost) return kNotConnected;
        return AnswerTime(Time(), S_OK, out, margin, modem_->Zone());
    }

    // ---- the service mode (listen.h) ----
    void Listen(std::function<void(const NetworkTime::Heard&)> heard) override {
        heard_ = std::move(heard);
        if (time_) time_->OnHeard(heard_);
    }

    HRESULT AskTime() override {
        Call call(*this, kCallDeadline);
        // A modem opened now has just been asked, by its start.
        const bool opened = !modem_;
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        if (!opened) modem_->RefreshTime();
        ReadGnssPort();
        NoteSilence();
        if (time_) time_->Flush();
        return modem_ ? S_OK : kNotConnected;
    }

    int ModemFd() const override { return modem_ ? modem_->Fd() : -1; }

    bool TakeIn() override {
        if (!modem_) return false;
        Call call(*this, kCallDeadline);
        modem_->TakeIn();
        NoteSilence();
        if (time_) time_->Flush();
        return modem_ != nullptr;
    }

private:
    // The receiver's NMEA port, when one is named: one update's worth read each time.
    void ReadGnssPort();
    // Long enough for one update of a receiver sending once a second, with its whole burst.
    static constexpr std::chrono::milliseconds kNmeaRead{1500};

    // One platform call: its deadline holds for everything the modem does in it.
    class Call {
    public:
        Call(ModemBackend& backend, std::chrono::milliseconds bound) : backend_(backend) {
            backend_.deadline_ = backend_.clock_.Now() + bound;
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

    NetworkTime& Time() { return TimeStore(time_, heard_); }

    void NoteSilence() {
        if (modem_ && modem_->Dead()) {
            trace::Line("sms: modem stopped answering");
            modem_.reset();
            silentSince_ = clock_.Now();
            lostAt_ = silentSince_;
        }
    }

    HRESULT EnsureModem() {
        if (time_) time_->Flush();  // what the last operation learned, now that it has answered
        if (modem_) return S_OK;
        if (silentSince_ && clock_.Now() - *silentSince_ < kRetryAfter) return kNotConnected;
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
            silentSince_ = clock_.Now();
            return kNotConnected;
        }
        trace::Line("sms: modem %s", path.c_str());
        auto m = Modem::Start(std::move(*port), Time(), clock_,
                              ModemStart{deadline_, lostAt_.has_value(), CurrentGnssUse()});
        if (!m) {
            // A modem that answered, if only with errors, is no silent one: tried again at the
            // next operation, at once.
            if (m.error() == kNotConnected) {
                silentSince_ = clock_.Now();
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
        wait::Scope scope("Waiting for the modem", until - clock_.Now());
        while (clock_.Now() < until && !wait::CloseRequested()) {  // a pause: ends at once
            // A wait with nothing to read: the clock's own way of letting time pass.
            clock_.WaitReadable(-1, std::chrono::ceil<std::chrono::milliseconds>(
                                        std::min<Clock::TimePoint::duration>(wait::kSlice, until - clock_.Now())));
            wait::Pump();
        }
    }

    Clock& clock_;
    DeviceSource* source_ = nullptr;
    std::function<void(const NetworkTime::Heard&)> heard_;  // the service mode's listener
    std::optional<NetworkTime> time_;
    std::unique_ptr<Modem> modem_;
    std::optional<Clock::TimePoint> silentSince_;
    std::optional<Clock::TimePoint> lostAt_;    // the modem was lost then
    std::optional<Clock::TimePoint> deadline_;  // of the call in progress
    unsigned channel_ = 0;
    unsigned lastChannel_ = 0;
};

ModemBackend& TheModem() {
    static ModemBackend modem(SteadyClock());
    return modem;
}

}  // namespace

Backend& AtModemBackend() {
    return TheModem();
}

namespace {
std::atomic<GnssUse> g_gnssUse{GnssUse::IfOn};
std::mutex g_gnssPortLock;
std::string g_gnssPort;
int g_gnssBaud = 9600;
}  // namespace

void ModemBackend::ReadGnssPort() {
    std::string path;
    int baud = 0;
    {
        std::lock_guard guard(g_gnssPortLock);
        path = g_gnssPort;
        baud = g_gnssBaud;
    }
    if (path.empty() || !modem_ || modem_->Dead()) return;
    auto port = Port::Open(path, baud);
    if (!port) {
        trace::Line("sms: GNSS port: %s", port.error().c_str());
        return;
    }
    if (!ReadNmea(*port, Time(), kNmeaRead)) trace::Line("sms: GNSS port gives no fix");
}

void SetGnssPort(std::string path, int baud) {
    std::lock_guard guard(g_gnssPortLock);
    g_gnssPort = std::move(path);
    g_gnssBaud = baud;
}

void SetGnssUse(GnssUse use) {
    g_gnssUse = use;
}

GnssUse CurrentGnssUse() {
    return g_gnssUse;
}

void UseDevice(DeviceSource* source) {
    TheModem().Use(source);
}

void Shutdown() {
    TheModem().Use(nullptr);
}

}  // namespace kalvora::sms

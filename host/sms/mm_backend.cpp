// The SMS service over ModemManager's D-Bus API. Synchronous, on the caller's thread: every call
// blocks with a time-out, and the wait for a report is a loop of short bus waits that lets the
// presenter redraw between them.
#include "host/sms/mm_backend.h"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "host/gsm/address.h"
#include "host/gsm/mcc.h"
#include "host/kernel/paths.h"
#include "host/kernel/systemd.h"
#include "host/kernel/trace.h"
#include "host/kernel/utf.h"
#include "host/kernel/visible.h"
#include "host/kernel/wait.h"
#include "host/sms/chat.h"
#include "host/sms/network_time.h"
#include "host/sms/service_internal.h"

namespace kalvora::sms::mm {

namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "org.freedesktop.ModemManager1";
constexpr const char* kRoot = "/org/freedesktop/ModemManager1";
constexpr const char* kModemPrefix = "/org/freedesktop/ModemManager1/Modem/";
constexpr const char* kModem = "org.freedesktop.ModemManager1.Modem";
constexpr const char* kModem3gpp = "org.freedesktop.ModemManager1.Modem.Modem3gpp";
constexpr const char* kMessaging = "org.freedesktop.ModemManager1.Modem.Messaging";
constexpr const char* kTime = "org.freedesktop.ModemManager1.Modem.Time";
constexpr const char* kSms = "org.freedesktop.ModemManager1.Sms";
constexpr const char* kSim = "org.freedesktop.ModemManager1.Sim";
constexpr const char* kBus = "org.freedesktop.DBus";

// Everything but sending is quick. SmsSendMessage, the network's answer to AT+CMGS included, ends
// within the 30 s the AT modem's send has.
constexpr uint64_t kCallTimeoutUs = 10'000'000;
constexpr auto kSendDeadline = std::chrono::seconds(30);
// At the end, how long our own delivered message may take to come back before it is left.
constexpr auto kEchoWait = std::chrono::seconds(10);

// ModemManager's modem states (MMModemState) and SMS PDU types (MMSmsPduType).
constexpr int kStateFailed = -1;
constexpr int kStateLocked = 2;
// The states are compared by order: CheckEnabled lets this one and every higher one pass.
constexpr int kStateEnabled = 6;
constexpr uint32_t kPduDeliver = 1;
constexpr uint32_t kPduStatusReport = 3;

const HRESULT kAccessDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
const HRESULT kNotReady = HRESULT_FROM_WIN32(ERROR_NOT_READY);
const HRESULT kNotSupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
const HRESULT kTimedOut = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// ---- the error table -------------------------------------------------------------------------

struct ErrorRow {
    // The full D-Bus error name; StatusOfError compares it whole, not by prefix.
    const char* name;
    HRESULT status;
};

// ModemManager's message errors carry the TS 27.005 +CMS ERROR code of the failure, so that they
// show the same status as the AT backend gives for that modem answer.
constexpr const char* kMessageError = "org.freedesktop.ModemManager1.Error.Message.";
// `name` is what follows kMessageError in the D-Bus error name, and `cms` is the code that
// ModemError turns into a status.
struct MessageRow {
    const char* name;
    int cms;
};
// For example, kMessageError followed by "NetworkTimeout" finds 332, and ModemError(332) is
// 0x8200014C: the low 16 bits 0x014C are 332 again.
constexpr MessageRow kMessageErrors[] = {
    {"MeFailure", 300},
    {"SmsServiceReserved", 301},
    {"NotAllowed", 302},
    {"NotSupported", 303},
    {"InvalidPduParameter", 304},
    {"InvalidTextParameter", 305},
    {"SimNotInserted", 310},
    {"SimPin", 311},
    {"PhSimPin", 312},
    {"SimFailure", 313},
    {"SimBusy", 314},
    {"SimWrong", 315},
    {"SimPuk", 316},
    {"SimPin2", 317},
    {"SimPuk2", 318},
    {"MemoryFailure", 320},
    {"InvalidIndex", 321},
    {"MemoryFull", 322},
    {"SmscAddressUnknown", 330},
    {"NoNetwork", 331},
    {"NetworkTimeout", 332},
    {"NoCnmaAckExpected", 340},
    {"Unknown", 500},
};

const ErrorRow kErrors[] = {
    // polkit refused the action (messaging, time, device control), or the bus's own policy did.
    {"org.freedesktop.ModemManager1.Error.Core.Unauthorized", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
    {"org.freedesktop.DBus.Error.AccessDenied", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
    {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
    // Not enabled, not registered yet (network time before registration), SIM not ready.
    {"org.freedesktop.ModemManager1.Error.Core.WrongState", HRESULT_FROM_WIN32(ERROR_NOT_READY)},
    {"org.freedesktop.ModemManager1.Error.Core.WrongSimState", HRESULT_FROM_WIN32(ERROR_NOT_READY)},
    {"org.freedesktop.ModemManager1.Error.Core.Retry", HRESULT_FROM_WIN32(ERROR_NOT_READY)},
    {"org.freedesktop.ModemManager1.Error.Core.Unsupported", HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)},
    {"org.freedesktop.DBus.Error.UnknownInterface", HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)},
    {"org.freedesktop.ModemManager1.Error.Core.InvalidArgs", E_INVALIDARG},
    // No ModemManager on the bus, or the modem went away.
    {"org.freedesktop.DBus.Error.ServiceUnknown", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    {"org.freedesktop.DBus.Error.NameHasNoOwner", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    {"org.freedesktop.DBus.Error.UnknownObject", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    {"org.freedesktop.DBus.Error.UnknownMethod", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    {"org.freedesktop.DBus.Error.Disconnected", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    {"org.freedesktop.DBus.Error.NoReply", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    {"org.freedesktop.ModemManager1.Error.Core.NotFound", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    // The modem's port went away or stopped answering ModemManager.
    {"org.freedesktop.ModemManager1.Error.Serial.OpenFailed", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    {"org.freedesktop.ModemManager1.Error.Serial.OpenFailedNoDevice", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    {"org.freedesktop.ModemManager1.Error.Serial.SendFailed", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    {"org.freedesktop.ModemManager1.Error.Serial.NotOpen", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    {"org.freedesktop.ModemManager1.Error.Core.Aborted", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    {"org.freedesktop.ModemManager1.Error.Core.Cancelled", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    // The call ran out of its time (our own limit), or the modem did not answer ModemManager in its.
    {"org.freedesktop.DBus.Error.Timeout", HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
    {"org.freedesktop.ModemManager1.Error.Serial.ResponseTimeout", HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
};

// ---- sd-bus helpers --------------------------------------------------------------------------

struct BusError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~BusError() { sd::bus_error_free(&e); }
};

struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd::bus_message_unref(m); }
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
};

// Reads exactly n decimal digits starting at `at`: Digits("12:05", 3, 2) is 5. Text that is too
// short, or any other character, a sign or a blank included, gives -1, which no digits can
// produce, so callers can test for a value below zero.
int Digits(std::string_view text, size_t at, size_t n) {
    int v = 0;
    if (at + n > text.size()) return -1;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// A text that ParseNumber refuses is kept as it stands with the unknown type of address, so the
// callers have an address to fill in either way.
pdu::Address AddressOf(const std::string& number) {
    if (auto a = pdu::ParseNumber(number)) return *a;
    return pdu::Address{number, pdu::kToaUnknown};
}

// One "kalvora: ..." line on stderr per distinct text: what the user must do about ModemManager.
void Note(const std::string& text) {
    static std::set<std::string> said;
    if (!said.insert(text).second) return;
    std::fprintf(stderr, "kalvora: %s\n", kernel::VisibleUtf8(text, false).c_str());  // may quote the bus
}

class MmBackend final : public Backend {
public:
    explicit MmBackend(Selector selector) : selector_(std::move(selector)) {}
    ~MmBackend() override { Shutdown(); }

    // Wrong arguments are refused before anything changes, so they leave an open channel as it
    // was. After that the old channel is released, which makes its handle invalid, and a failure
    // to find an enabled modem leaves no channel open.
    HRESULT Open(const WCHAR* protocol, DWORD modes, SMS_HANDLE* handle, HANDLE* event) override {
        if (!protocol || !handle) return E_INVALIDARG;
        if (std::u16string_view(protocol) != SMS_MSGTYPE_TEXT) return E_INVALIDARG;
        // Sending is required and receiving may be added to it: receive alone is refused, and so
        // is any bit outside the two.
        if (!(modes & SMS_MODE_SEND) || (modes & ~static_cast<DWORD>(SMS_MODE_SEND | SMS_MODE_RECEIVE)))
            return E_INVALIDARG;
        if (event) *event = nullptr;  // no message-available event is offered
        ReleaseChannel();
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        if (HRESULT hr = CheckEnabled(); FAILED(hr)) return hr;
        channel_ = ++lastChannel_;
        // The number counts on from channel to channel instead of starting again, so the handle of
        // a closed channel does not fit the next one. Zero is skipped when the counter wraps,
        // since channel_ == 0 means that none is open.
        if (channel_ == 0) channel_ = ++lastChannel_;
        *handle = reinterpret_cast<SMS_HANDLE>(static_cast<uintptr_t>(channel_));
        return S_OK;
    }

    // Does not wait for outstanding reports: ReleaseChannel deletes the channel's sent messages
    // from the modem and keeps their texts in echoes_.
    HRESULT Close(SMS_HANDLE handle) override {
        if (!Valid(handle)) return E_INVALIDARG;
        ReleaseChannel();
        return S_OK;
    }

    HRESULT Send(SMS_HANDLE handle, const SMS_ADDRESS* smscAddress, const SMS_ADDRESS* destination,
                 const SYSTEMTIME* /*validityPeriod: messages go without one*/, const BYTE* data, DWORD dataSize,
                 const BYTE* providerData, DWORD providerDataSize, SMS_DATA_ENCODING encoding, DWORD /*options*/,
                 SMS_MESSAGE_ID* messageId) override {
        if (!Valid(handle)) return E_INVALIDARG;
        // The same checks as for the AT modem, so that both refuse the same messages.
        auto submit = BuildSubmit(smscAddress, destination, data, dataSize, providerData, providerDataSize, encoding);
        if (!submit) return submit.error();
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        TakeArrivals();

        const auto deadline = wait::Clock::now() + kSendDeadline;
        const std::string number = submit->destination.text;
        const std::string text = kernel::ToUtf8(submit->text);
        Message call, reply;
        int r = sd::bus_message_new_method_call(bus_, &call.m, owner_.c_str(), modem_.c_str(), kMessaging, "Create");
        if (r >= 0) r = sd::bus_message_open_container(call.m, 'a', "{sv}");
        if (r >= 0) r = sd::bus_message_append(call.m, "{sv}", "number", "s", number.c_str());
        if (r >= 0) r = sd::bus_message_append(call.m, "{sv}", "text", "s", text.c_str());
        if (r >= 0 && submit->statusReportRequest)
            r = sd::bus_message_append(call.m, "{sv}", "delivery-report-request", "b", 1);
        if (r >= 0 && submit->coding.messageClass)
            r = sd::bus_message_append(call.m, "{sv}", "class", "i", *submit->coding.messageClass);
        if (r >= 0 && !submit->smsc.text.empty())
            r = sd::bus_message_append(call.m, "{sv}", "smsc", "s", submit->smsc.text.c_str());
        if (r >= 0) r = sd::bus_message_close_container(call.m);
        if (r < 0) return Unbuilt("Create", r);
        if (HRESULT hr = Call(call.m, "Create", std::min(kCallTimeoutUs, Left(deadline)), &reply.m); FAILED(hr))
            return hr;
        const char* created = nullptr;
        if (sd::bus_message_read(reply.m, "o", &created) < 0 || !created) return E_FAIL;
        const Object object = Own(created);

        Message send, sent;
        HRESULT hr = NewCall(send, object.path, kSms, "Send");
        if (SUCCEEDED(hr)) hr = Call(send.m, "Send", Left(deadline), &sent.m);
        if (FAILED(hr)) {
            // A message that never went out, or whose answer did not come in time, is not kept.
            Delete(object);
            return hr;
        }
        uint32_t reference = 0;
        if (!GetU32(object.path, kSms, "MessageReference", reference)) reference = 0;
        trace::Line("sms: ModemManager: sent %s to %s, reference %u", object.path.c_str(), number.c_str(), reference);
        sent_.push_back(Sent{object, number, text, reference});
        if (!swept_) SweepLeftovers(number, text);
        if (messageId) *messageId = reference;
        return S_OK;
    }

    HRESULT GetMessageStatus(SMS_HANDLE handle, SMS_MESSAGE_ID id, SMS_STATUS_INFORMATION* status,
                             DWORD timeoutMs) override {
        if (!Valid(handle) || !status || id > 0xFF) return E_INVALIDARG;
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        auto sent = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) { return s.reference == id; });
        const std::string number = sent != sent_.end() ? sent->number : std::string();
        const auto total = std::chrono::milliseconds(timeoutMs);
        const auto deadline = wait::Clock::now() + total;
        wait::Scope scope("Waiting for delivery report", total);
        for (;;) {
            TakeArrivals();
            auto report = std::find_if(reports_.begin(), reports_.end(), [&](const Report& r) {
                return r.fields.reference == id && (number.empty() || gsm::SameNumber(r.fields.recipient.text, number));
            });
            if (report != reports_.end()) {
                FillStatus(*status, id, report->fields);
                // TP-Status 0x00..0x1F: the message reached its recipient.
                const bool delivered = report->statusKnown && report->fields.status <= 0x1F;
                for (Sent& s : sent_)
                    if (s.reference == id) s.delivered = delivered;
                if (!report->statusKnown) status->dwMessageStatus0 = MSG_STATUS_UNKNOWN;
                const Object reportObject = report->object;
                reports_.erase(report);
                Delete(reportObject);
                ForgetSent(id);
                return S_OK;
            }
            if (!bus_) return kNotConnected;
            const auto now = wait::Clock::now();
            // A close request ends the wait as its time-out would.
            if (now >= deadline || wait::CloseRequested()) break;
            const auto slice = std::min<wait::Clock::duration>(deadline - now, wait::kSlice);
            // A signal (a close request, a resize) ends the slice, not the connection.
            const int waited = sd::bus_wait(
                bus_, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(slice).count()));
            if (waited < 0 && waited != -EINTR) {
                trace::Line("sms: ModemManager: the bus connection broke");
                Disconnect();
                return kNotConnected;
            }
            wait::Pump();
        }
        trace::Line("sms: ModemManager: no report for reference %u", id);
        ForgetSent(id);
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }

    // Answers from smsc_, which TakeArrivals fills in, so the waiting signals are run first.
    // Disconnect leaves smsc_ alone, so a centre once learnt stays known after the connection was
    // lost.
    HRESULT GetSmsc(SMS_ADDRESS* out) override {
        if (!out) return E_INVALIDARG;
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        TakeArrivals();
        if (smsc_.empty()) {
            // ModemManager has no call for the modem's default service centre: only a report or a
            // received message of this run tells it.
            trace::Line("sms: ModemManager: no service centre known before a report or a received message");
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        }
        FillAddress(*out, AddressOf(smsc_));
        return S_OK;
    }

    HRESULT GetPhoneNumber(SMS_ADDRESS* out) override {
        if (!out) return E_INVALIDARG;
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        std::vector<std::string> numbers;
        if (HRESULT hr = GetStrv(modem_, kModem, "OwnNumbers", numbers); FAILED(hr)) return hr;
        // Only a subscriber's number: a short code or a stray field is never taken (nor stored).
        auto own = std::find_if(numbers.begin(), numbers.end(),
                                [](const std::string& n) { return gsm::PlausibleOwnNumber(n); });
        if (own == numbers.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        FillAddress(*out, AddressOf(*own));
        return S_OK;
    }

    HRESULT GetTime(SYSTEMTIME* out, DWORD* margin) override {
        if (!out) return E_INVALIDARG;
        // What the modem has to say is taken in first. The time heard before belongs to the modem
        // it came from (its IMEI and SIM) and counts only while that modem answers: when the call
        // fails (no ModemManager, no bus, polkit refusing, the modem disabled or gone) the failure
        // is the status, whatever was heard before.
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        TakeArrivals();
        const HRESULT modem = ReadNetworkTime();
        if (FAILED(modem) && modem != kNotSupported) return modem;
        if (modem_.empty()) return kNotConnected;  // ModemManager went away meanwhile
        return AnswerTime(Time(), FAILED(modem) ? modem : S_OK, out, margin, ReadZone());
    }

    // The order matters. TakeArrivals first reads what is waiting, then ReleaseChannel moves the
    // remaining sent messages to echoes_, the one list AwaitEchoes looks at, and the bus must stay
    // open until their copies are deleted. A second call, such as the destructor's, finds no bus
    // and skips these steps.
    void Shutdown() {
        if (bus_ && !modem_.empty()) {
            TakeArrivals();
            ReleaseChannel();
            AwaitEchoes();
        }
        if (time_) time_->Flush();
        Disconnect();
    }

    // ---- the service mode (listen.h) ----------------------------------------------------------
    // The bus connection stays open and its descriptor is watched by the service's loop: every
    // NetworkTimeChanged is learnt as it is processed, GetNetworkTime is asked when the service
    // asks. ModemManager leaving the bus (stopped, restarted: its name changes owner), our modem
    // leaving ModemManager and a broken connection are a lost modem, found again by the
    // service's next AskTime.

    void Listen(std::function<void(const NetworkTime::Heard&)> heard) override {
        heard_ = std::move(heard);
        if (time_) time_->OnHeard(heard_);
    }

    HRESULT AskTime() override {
        if (HRESULT hr = EnsureModem(); FAILED(hr)) return hr;
        if (HRESULT hr = WatchRemovals(); FAILED(hr)) return hr;
        if (!Pump()) return kNotConnected;
        // As a one-shot run decides: the modem's network time, taken when plausible with a zone.
        // A modem that answers without one (not registered, no Time interface yet, the time
        // action refused) stays open: its reports may still come.
        if (ReadNetworkTime() == kNotConnected) Disconnect();
        // The call's wait may have read signals that came meanwhile: they are taken now, not at
        // the next byte on the descriptor.
        return Pump() ? S_OK : kNotConnected;
    }

    int ModemFd() const override { return Open() ? sd::bus_get_fd(bus_) : -1; }

    bool TakeIn() override { return Open() && Pump(); }

private:
    bool Open() const { return bus_ && !owner_.empty() && !modem_.empty(); }

    // Listens for the modems ModemManager removes (its owner's, for the modem it has now).
    HRESULT WatchRemovals() {
        if (removedSlot_ && removedOwner_ == owner_) return S_OK;
        removedSlot_ = sd::bus_slot_unref(removedSlot_);
        if (sd::bus_match_signal(bus_, &removedSlot_, owner_.c_str(), kRoot, "org.freedesktop.DBus.ObjectManager",
                                 "InterfacesRemoved", OnRemoved, this) < 0) {
            trace::Line("sms: ModemManager: cannot follow its modems going away");
            Disconnect();
            return kNotConnected;
        }
        removedOwner_ = owner_;
        return S_OK;
    }

    static int OnRemoved(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* b = static_cast<MmBackend*>(self);
        const char* path = nullptr;
        if (sd::bus_message_read(m, "o", &path) >= 0 && path && !b->modem_.empty() && path == b->modem_) {
            trace::Line("sms: ModemManager: modem %s was removed", path);
            b->removed_ = true;
        }
        return 0;
    }

    // Processes everything the connection has read, or can read now without waiting (the
    // signals' callbacks, then the objects they announced), and sends what is queued. False, with
    // the connection closed, when it broke, ModemManager went away or our modem was removed.
    bool Pump() {
        if (!Open()) {
            Disconnect();
            return false;
        }
        bool broken = false;
        for (;;) {
            int r = 0;
            while ((r = sd::bus_process(bus_, nullptr)) > 0) {
            }
            if (r < 0) {
                trace::Line("sms: ModemManager: the bus connection broke: %s", sd::ErrorText(r).c_str());
                broken = true;
            }
            if (broken || removed_ || !Open() || arrived_.empty()) break;
            TakeArrivals();  // its calls may have read more
        }
        if (!broken && (sd::bus_get_events(bus_) & POLLOUT)) (void)sd::bus_flush(bus_);
        if (time_) time_->Flush();
        if (!broken && !removed_ && Open()) return true;
        removed_ = false;
        Disconnect();
        return false;
    }

    std::function<void(const NetworkTime::Heard&)> heard_;  // the service mode's listener
    sd_bus_slot* removedSlot_ = nullptr;                    // InterfacesRemoved of removedOwner_'s objects
    std::string removedOwner_;
    bool removed_ = false;  // our modem was removed

    // An object of ModemManager's, with the bus owner and the modem it belongs to: an object path
    // names an object only for the ModemManager instance that gave it (a restarted one numbers its
    // objects from 0 again, the user's messages among them).
    struct Object {
        std::string owner, modem, path;
    };
    Object Own(std::string path) const { return Object{owner_, modem_, std::move(path)}; }

    struct Sent {
        Object object;
        std::string number, text;
        uint32_t reference;
        bool delivered = false;  // its report said so
        bool back = false;       // it came back to our own number and was deleted
    };
    struct Report {
        Object object;
        pdu::StatusReport fields;
        bool statusKnown = true;  // false: ModemManager had no TP-Status to give
    };

    // The test for zero comes first because a null handle would otherwise match the state in which
    // no channel is open.
    bool Valid(SMS_HANDLE h) const {
        return channel_ != 0 && reinterpret_cast<uintptr_t>(h) == static_cast<uintptr_t>(channel_);
    }

    NetworkTime& Time() { return TimeStore(time_, heard_); }

    void Learn(const TimeReading& r) {
        trace::Line("sms: ModemManager: network time from %s", SourceName(r.source));
        Time().Learn(r.source, r.utc);
    }

    // The one place the modem's own idea of the network's time is read: Time.GetNetworkTime
    // (what NetworkTimeChanged brought was learnt as it came). A clock that fails the
    // plausibility rules is no reading: ERROR_NOT_READY, the modem answered all the same.
    // A modem without the Time interface: ERROR_NOT_SUPPORTED when it is enabled, else the
    // status its state gives (a SIM that wants its PIN, a modem not enabled).
    // S_FALSE: the modem answered with no network time.
    HRESULT ReadNetworkTime() {
        const std::string modem = modem_;
        Message call, reply;
        HRESULT hr = NewCall(call, modem_, kTime, "GetNetworkTime");
        if (SUCCEEDED(hr)) hr = Call(call.m, "GetNetworkTime", kCallTimeoutUs, &reply.m);
        if ((hr == kNotSupported || hr == kNotConnected) && !owner_.empty()) {
            // No such interface on an object that is still there: ModemManager exports it only
            // once the SIM is unlocked and the modem initialised.
            if (int32_t state = 0; GetI32(modem, kModem, "State", state)) {
                modem_ = modem;
                if (HRESULT enabled = CheckEnabled(); FAILED(enabled)) return enabled;
                return kNotSupported;
            }
        }
        if (FAILED(hr)) return hr;
        const char* text = nullptr;
        if (sd::bus_message_read(reply.m, "s", &text) < 0 || !text) return E_FAIL;
        auto reading = Reading(text, TimeSource::ModemClock);
        if (!reading) return S_FALSE;
        Learn(*reading);
        return S_OK;
    }

    std::optional<TimeReading> Reading(std::string_view text, TimeSource source) {
        auto stamp = ParseTime(text);
        if (!stamp ||
            !NetworkTime::Plausible(std::chrono::time_point_cast<std::chrono::milliseconds>(pdu::ToUtc(*stamp)))) {
            trace::Line("sms: ModemManager: modem time \"%.*s\" is not network time", static_cast<int>(text.size()),
                        text.data());
            return std::nullopt;
        }
        timeOffset_ = stamp->zoneQuarters;
        return TimeReading{std::chrono::time_point_cast<std::chrono::milliseconds>(pdu::ToUtc(*stamp)), source};
    }

    // ---- the bus ------------------------------------------------------------------------------

    void Disconnect() {
        ownerSlot_ = sd::bus_slot_unref(ownerSlot_);
        removedSlot_ = sd::bus_slot_unref(removedSlot_);
        ForgetOwner();
        bus_ = sd::bus_flush_close_unref(bus_);
    }

    // The ModemManager instance we spoke to is gone (stopped, restarted): its objects, the modem
    // included, are no longer anybody's. What we sent is still ours to recognise by its number
    // and text; its object is never acted on again.
    void ForgetOwner() {
        addedSlot_ = sd::bus_slot_unref(addedSlot_);
        timeSlot_ = sd::bus_slot_unref(timeSlot_);
        owner_.clear();
        modem_.clear();
        arrived_.clear();
        reports_.clear();
    }

    // The unique bus name that owns ModemManager's name now; every call goes to it, and every
    // signal is taken only from it. kNotConnected when nobody owns the name.
    HRESULT FindOwner() {
        Message call, reply;
        int r = sd::bus_message_new_method_call(bus_, &call.m, kBus, "/org/freedesktop/DBus", kBus, "GetNameOwner");
        if (r >= 0) r = sd::bus_message_append(call.m, "s", kService);
        if (r < 0) return Unbuilt("GetNameOwner", r);
        if (HRESULT hr = Call(call.m, "GetNameOwner", kCallTimeoutUs, &reply.m); FAILED(hr)) return hr;
        const char* owner = nullptr;
        if (sd::bus_message_read(reply.m, "s", &owner) < 0 || !owner || !*owner) return kNotConnected;
        owner_ = owner;
        trace::Line("sms: ModemManager: on the bus as %s", owner_.c_str());
        return S_OK;
    }

    static int OnOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        auto* b = static_cast<MmBackend*>(self);
        if (sd::bus_message_read(m, "sss", &name, &before, &after) < 0 || !name || !before) return 0;
        if (std::string_view(name) != kService || b->owner_.empty() || b->owner_ != before) return 0;
        trace::Line("sms: ModemManager %s left the bus%s%s: its objects are left alone", before,
                    after && *after ? "; now " : "", after ? after : "");
        b->ForgetOwner();
        return 0;
    }

    // The microseconds left until `deadline` (at least one).
    static uint64_t Left(wait::Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - wait::Clock::now());
        return static_cast<uint64_t>(std::max<int64_t>(left.count(), 1));
    }

    // A method call of ModemManager's on `path`, made into `call`; E_FAIL when it cannot be made.
    HRESULT NewCall(Message& call, const std::string& path, const char* iface, const char* member) {
        if (owner_.empty() || path.empty()) {
            trace::Line("sms: ModemManager: %s not made: ModemManager went away", member);
            return kNotConnected;
        }
        const int r = sd::bus_message_new_method_call(bus_, &call.m, owner_.c_str(), path.c_str(), iface, member);
        return r < 0 ? Unbuilt(member, r) : S_OK;
    }

    // A call whose message could not be built (no memory, a closed connection, a value the message
    // refuses) is not made: the trace says why.
    static HRESULT Unbuilt(const char* member, int r) {
        trace::Line("sms: ModemManager: %s not made: %s", member, sd::ErrorText(r).c_str());
        return E_FAIL;
    }

    // A call and its status; a failure's trace line names the error.
    HRESULT Call(sd_bus_message* call, const char* member, uint64_t timeoutUs, sd_bus_message** reply) {
        if (!call) return E_FAIL;
        BusError error;
        int r = sd::bus_call(bus_, call, timeoutUs, &error.e, reply);
        if (r >= 0) return S_OK;
        const char* name = error.e.name ? error.e.name : "";
        const char* message = error.e.message ? error.e.message : std::strerror(-r);
        trace::Line("%s", ErrorLine(member, name, message).c_str());
        HRESULT hr = StatusOfError(name);
        if (hr == kAccessDenied) {
            Note(std::string("ModemManager refused ") + member + ": " + message +
                 " (see \"Using a modem that ModemManager manages\" in the README)");
        }
        if (hr == kNotConnected) {
            if (std::string_view(name) == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                std::string_view(name) == "org.freedesktop.DBus.Error.NameHasNoOwner") {
                Note("ModemManager is not running on the system bus");
                ForgetOwner();  // the instance we spoke to is gone
            }
            modem_.clear();  // found again next time
        }
        if (!*name && r == -ETIMEDOUT) hr = kTimedOut;
        if (!*name && (r == -ECONNRESET || r == -ENOTCONN)) hr = kNotConnected;
        return hr;
    }

    HRESULT GetProperty(const std::string& path, const char* iface, const char* name, const char* type,
                        Message& reply) {
        BusError error;
        if (owner_.empty() || path.empty()) return kNotConnected;
        int r = sd::bus_get_property(bus_, owner_.c_str(), path.c_str(), iface, name, &error.e, &reply.m, type);
        if (r >= 0) return S_OK;
        const char* errorName = error.e.name ? error.e.name : "";
        trace::Line("%s", ErrorLine(name, errorName, error.e.message ? error.e.message : std::strerror(-r)).c_str());
        return *errorName ? StatusOfError(errorName) : kNotConnected;
    }

    bool GetU32(const std::string& path, const char* iface, const char* name, uint32_t& out) {
        Message reply;
        return SUCCEEDED(GetProperty(path, iface, name, "u", reply)) && sd::bus_message_read(reply.m, "u", &out) >= 0;
    }
    bool GetI32(const std::string& path, const char* iface, const char* name, int32_t& out) {
        Message reply;
        return SUCCEEDED(GetProperty(path, iface, name, "i", reply)) && sd::bus_message_read(reply.m, "i", &out) >= 0;
    }
    bool GetString(const std::string& path, const char* iface, const char* name, std::string& out,
                   const char* type = "s") {
        Message reply;
        const char* s = nullptr;
        if (FAILED(GetProperty(path, iface, name, type, reply)) || sd::bus_message_read(reply.m, type, &s) < 0)
            return false;
        out = s ? s : "";
        return true;
    }
    // What the network said of its zone: the 3GPP OperatorCode ("MCCMNC") and the Time
    // interface's NetworkTimezone ("offset" and "dst-offset" in minutes, the offset with daylight
    // saving included). Where NetworkTimezone has no offset (ModemManager fills it in only after
    // registration, and not for every modem), the offset of the last plausible time read, whose
    // daylight saving is unknown.
    ZoneReport ReadZone() {
        ZoneReport z;
        z.offsetQuarters = timeOffset_;
        if (std::string code; GetString(modem_, kModem3gpp, "OperatorCode", code)) z.mcc = gsm::MccOfOperator(code);
        Message reply;
        if (FAILED(GetProperty(modem_, kTime, "NetworkTimezone", "a{sv}", reply))) return z;
        sd_bus_message* m = reply.m;
        if (sd::bus_message_enter_container(m, 'a', "{sv}") < 0) return z;
        while (sd::bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            int32_t value = 0;
            if (sd::bus_message_read(m, "s", &key) < 0) break;
            const std::string_view k = key ? key : "";
            const bool wanted = k == "offset" || k == "dst-offset";
            if (wanted && sd::bus_message_read(m, "v", "i", &value) >= 0) {
                // Minutes; a zone is whole quarter hours, daylight saving whole hours.
                if (k == "offset" && value % 15 == 0 && value > -10000 && value < 10000) z.offsetQuarters = value / 15;
                if (k == "dst-offset" && value % 60 == 0 && value >= 0 && value < 1000) z.dstHours = value / 60;
            } else if (sd::bus_message_skip(m, "v") < 0) {
                break;
            }
            if (sd::bus_message_exit_container(m) < 0) break;
        }
        return z;
    }

    HRESULT GetStrv(const std::string& path, const char* iface, const char* name, std::vector<std::string>& out) {
        Message reply;
        if (HRESULT hr = GetProperty(path, iface, name, "as", reply); FAILED(hr)) return hr;
        if (sd::bus_message_enter_container(reply.m, 'a', "s") < 0) return E_FAIL;
        const char* s = nullptr;
        while (sd::bus_message_read(reply.m, "s", &s) > 0)
            out.emplace_back(s ? s : "");
        return S_OK;
    }

    // The paths of the modems ModemManager exports.
    HRESULT ListModems(std::vector<std::string>& out) {
        Message call, reply;
        if (HRESULT hr = NewCall(call, kRoot, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"); FAILED(hr))
            return hr;
        if (HRESULT hr = Call(call.m, "GetManagedObjects", kCallTimeoutUs, &reply.m); FAILED(hr)) return hr;
        sd_bus_message* m = reply.m;
        if (sd::bus_message_enter_container(m, 'a', "{oa{sa{sv}}}") < 0) return E_FAIL;
        while (sd::bus_message_enter_container(m, 'e', "oa{sa{sv}}") > 0) {
            const char* path = nullptr;
            if (sd::bus_message_read(m, "o", &path) < 0) return E_FAIL;
            bool modem = false;
            if (sd::bus_message_enter_container(m, 'a', "{sa{sv}}") < 0) return E_FAIL;
            while (sd::bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
                const char* iface = nullptr;
                if (sd::bus_message_read(m, "s", &iface) < 0) return E_FAIL;
                if (iface && std::string_view(iface) == kModem) modem = true;
                if (sd::bus_message_skip(m, "a{sv}") < 0 || sd::bus_message_exit_container(m) < 0) return E_FAIL;
            }
            if (sd::bus_message_exit_container(m) < 0 || sd::bus_message_exit_container(m) < 0) return E_FAIL;
            if (modem && path) out.emplace_back(path);
        }
        std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        return S_OK;
    }

    HRESULT EnsureModem() {
        if (time_) time_->Flush();
        if (bus_ && !owner_.empty() && !modem_.empty()) return S_OK;
        if (!bus_) {
            int r = sd::bus_open_system(&bus_);
            if (r < 0) {
                bus_ = nullptr;
                trace::Line("sms: ModemManager: no system bus: %s", sd::ErrorText(r).c_str());
                Note(sd::Missing().empty()
                         ? std::string("no system bus to reach ModemManager")
                         : "ModemManager is reached through libsystemd, which is missing: " + sd::Missing());
                return kNotConnected;
            }
            // A ModemManager that leaves the bus (stopped, restarted) takes its objects with it.
            if (sd::bus_match_signal(bus_, &ownerSlot_, kBus, "/org/freedesktop/DBus", kBus, "NameOwnerChanged",
                                     OnOwnerChanged, this) < 0) {
                trace::Line("sms: ModemManager: cannot follow who owns its name");
                Disconnect();
                return kNotConnected;
            }
        }
        if (owner_.empty()) {
            modem_.clear();
            if (HRESULT hr = FindOwner(); FAILED(hr)) return hr;
        }
        std::vector<std::string> modems;
        if (HRESULT hr = ListModems(modems); FAILED(hr)) {
            if (hr == kNotConnected) Disconnect();
            return hr;
        }
        std::string chosen;
        for (const std::string& path : modems)
            if (Matches(path)) {
                if (!chosen.empty() && selector_.kind == Selector::Kind::Only) {
                    std::string names;
                    for (const std::string& p : modems)
                        names += (names.empty() ? "" : ", ") + p;
                    trace::Line("sms: ModemManager: several modems: %s", names.c_str());
                    Note("ModemManager has several modems (" + names + "): choose one with --modem mm:INDEX");
                    return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
                }
                if (chosen.empty()) chosen = path;
            }
        if (chosen.empty()) {
            trace::Line("sms: ModemManager: no modem%s%s", selector_.value.empty() ? "" : " ", selector_.value.c_str());
            Note(modems.empty() ? "ModemManager has no modem" : "ModemManager has no modem " + selector_.value);
            return kNotConnected;
        }
        modem_ = chosen;
        trace::Line("sms: ModemManager: modem %s", modem_.c_str());
        Identify();
        // Reports and received messages arrive as new objects: listen before anything is sent.
        addedSlot_ = sd::bus_slot_unref(addedSlot_);
        timeSlot_ = sd::bus_slot_unref(timeSlot_);
        if (sd::bus_match_signal(bus_, &addedSlot_, owner_.c_str(), modem_.c_str(), kMessaging, "Added", OnAdded,
                                 this) < 0 ||
            sd::bus_match_signal(bus_, &timeSlot_, owner_.c_str(), modem_.c_str(), kTime, "NetworkTimeChanged", OnTime,
                                 this) < 0) {
            trace::Line("sms: ModemManager: cannot listen for new messages");
            Disconnect();
            return kNotConnected;
        }
        return S_OK;
    }

    // Who the modem is, as the AT modem's backend names it (IMEI and the SIM's IMSI): what was
    // heard from another modem, or with another SIM, is not this one's.
    void Identify() {
        std::string imei, sim, imsi;
        if (!GetString(modem_, kModem3gpp, "Imei", imei)) GetString(modem_, kModem, "EquipmentIdentifier", imei);
        if (GetString(modem_, kModem, "Sim", sim, "o") && sim != "/") GetString(sim, kSim, "Imsi", imsi);
        Time().UseModem(imei + "/" + imsi);
    }

    bool Matches(const std::string& path) {
        switch (selector_.kind) {
        case Selector::Kind::Only: return true;
        case Selector::Kind::Path: return path == selector_.value;
        case Selector::Kind::Index: return path == kModemPrefix + selector_.value;
        case Selector::Kind::Imei: {
            std::string imei;
            // The IMEI is looked for on the 3GPP interface first, and then in the modem's general
            // EquipmentIdentifier, for a modem that lacks the former or gives another value there.
            // The comparison is of the whole text.
            if (GetString(path, kModem3gpp, "Imei", imei) && imei == selector_.value) return true;
            return GetString(path, kModem, "EquipmentIdentifier", imei) && imei == selector_.value;
        }
        }
        return false;
    }

    // A modem that ModemManager has not enabled cannot send: enabling it is for its owner (mmcli
    // -e, or a service that holds the device-control right), not for a clock utility.
    HRESULT CheckEnabled() {
        int32_t state = 0;
        // A state that cannot be read is treated as a modem that is gone.
        if (!GetI32(modem_, kModem, "State", state)) return kNotConnected;
        if (state >= kStateEnabled) return S_OK;
        // What follows the last slash, as mmcli -m takes it: ".../Modem/3" gives "3".
        const std::string index = modem_.substr(modem_.rfind('/') + 1);
        trace::Line("sms: ModemManager: modem %s is in state %d", modem_.c_str(), state);
        if (state == kStateFailed) {
            Note("ModemManager's modem " + index + " has failed");
            return kNotConnected;
        }
        // Reached for every state below kStateEnabled but the failed one. The locked state gets
        // its own text, as it takes a PIN and not mmcli -e; a state such as 3 gets the second.
        Note(state == kStateLocked ? "ModemManager's modem " + index + " is locked: its SIM wants a PIN"
                                   : "ModemManager's modem " + index + " is not enabled (mmcli -m " + index + " -e)");
        return kNotReady;
    }

    static int OnAdded(sd_bus_message* m, void* self, sd_bus_error*) {
        const char* path = nullptr;
        int received = 0;
        if (sd::bus_message_read(m, "ob", &path, &received) >= 0 && path && received)
            static_cast<MmBackend*>(self)->arrived_.emplace_back(path);
        return 0;
    }

    static int OnTime(sd_bus_message* m, void* self, sd_bus_error*) {
        const char* text = nullptr;
        if (sd::bus_message_read(m, "s", &text) >= 0 && text) {
            auto* b = static_cast<MmBackend*>(self);
            if (auto r = b->Reading(text, TimeSource::NetworkReport)) b->Learn(*r);
        }
        return 0;
    }

    // Runs the signals that came in, then reads the new objects they announced: reports are kept
    // for GetMessageStatus, a received message tells the service centre, and our own message
    // coming back to our own number is deleted.
    void TakeArrivals() {
        if (!bus_) return;
        while (sd::bus_process(bus_, nullptr) > 0) {
        }
        while (!arrived_.empty()) {
            const std::string path = arrived_.front();
            arrived_.pop_front();
            uint32_t type = 0;
            if (!GetU32(path, kSms, "PduType", type)) continue;
            std::string number, smsc;
            GetString(path, kSms, "Number", number);
            GetString(path, kSms, "SMSC", smsc);
            if (!smsc.empty()) smsc_ = smsc;
            if (type == kPduStatusReport) {
                TakeReport(path, number);
            } else if (type == kPduDeliver) {
                std::string text;
                GetString(path, kSms, "Text", text);
                if (EchoOfOurs(number, text)) {
                    trace::Line("sms: ModemManager: our own message came back as %s", path.c_str());
                    Delete(Own(path));
                }
            }
        }
    }

    void TakeReport(const std::string& path, const std::string& number) {
        Report r{Own(path), {}};
        uint32_t reference = 0, state = 0;
        std::string stamp, discharge;
        GetU32(path, kSms, "MessageReference", reference);
        GetU32(path, kSms, "DeliveryState", state);
        GetString(path, kSms, "Timestamp", stamp);
        GetString(path, kSms, "DischargeTimestamp", discharge);
        r.fields.reference = static_cast<uint8_t>(reference);
        r.fields.recipient = AddressOf(number);
        r.fields.smsc = AddressOf(smsc_);
        // ModemManager gives the raw TP-Status (0x00..0xFF) for a report it decoded, and a value
        // above that (0x100, "unknown") when it had none.
        r.fields.status = static_cast<uint8_t>(state);
        r.statusKnown = state <= 0xFF;
        if (auto t = ParseTime(stamp)) r.fields.serviceCentreTime = *t;
        if (auto t = ParseTime(discharge)) {
            r.fields.dischargeTime = *t;
            Learn(TimeReading{std::chrono::time_point_cast<std::chrono::milliseconds>(pdu::ToUtc(*t)),
                              TimeSource::StatusReport});
        }
        trace::Line("sms: ModemManager: status report %s for reference %u, status 0x%02X", path.c_str(), reference,
                    state);
        reports_.push_back(std::move(r));
        while (reports_.size() > 64)
            reports_.pop_front();  // reports for messages of others
    }

    // One received message per message we sent to that number with that text, no more: another
    // one like it is the user's.
    bool EchoOfOurs(const std::string& number, const std::string& text) {
        for (auto* list : {&sent_, &echoes_})
            for (Sent& s : *list)
                if (!s.back && gsm::SameNumber(s.number, number) && s.text == text) return s.back = true;
        return false;
    }

    // A message to our own number that was delivered comes back: at the end, wait for it, so
    // that it does not stay behind in the modem. ModemManager reads it from the modem's storage
    // first, which a busy machine makes take seconds; the wait ends as soon as it is back, and
    // on a close request (bounded: kEchoWait).
    void AwaitEchoes() {
        std::vector<std::string> own;
        if (modem_.empty() || FAILED(GetStrv(modem_, kModem, "OwnNumbers", own))) return;
        auto pending = [&] {
            return std::any_of(echoes_.begin(), echoes_.end(), [&](const Sent& e) {
                return e.delivered && !e.back && std::any_of(own.begin(), own.end(), [&](const std::string& n) {
                           return gsm::SameNumber(n, e.number);
                       });
            });
        };
        const auto deadline = wait::Clock::now() + kEchoWait;
        while (bus_ && pending() && wait::Clock::now() < deadline && !wait::CloseRequested()) {
            if (const int waited = sd::bus_wait(bus_, 50'000); waited < 0 && waited != -EINTR) return;
            TakeArrivals();
        }
    }

    // Deletes one of our own objects, through the modem and the ModemManager instance it came
    // from; one of an instance that has gone is left alone (its path may name a user's message now).
    void Delete(const Object& object) {
        if (object.owner.empty() || object.owner != owner_) {
            trace::Line("sms: ModemManager: %s was an earlier ModemManager's: not deleted", object.path.c_str());
            return;
        }
        Message call, reply;
        int r = sd::bus_message_new_method_call(bus_, &call.m, object.owner.c_str(), object.modem.c_str(), kMessaging,
                                                "Delete");
        if (r < 0) {
            (void)Unbuilt("Delete", r);
            return;
        }
        if (const int r = sd::bus_message_append(call.m, "o", object.path.c_str()); r < 0) {
            (void)Unbuilt("Delete", r);
            return;
        }
        (void)Call(call.m, "Delete", kCallTimeoutUs, &reply.m);
    }

    // What an earlier run left (its wait ended before the report or our message came back, or it
    // was closed meanwhile): our own message, to the letter, from the number we send to, and the
    // reports on those very messages (to that number, with the centre's stamp our message came
    // back with). Anything else stays. Once per run, after its first send.
    void SweepLeftovers(const std::string& number, const std::string& text) {
        swept_ = true;
        Message call, reply;
        if (FAILED(NewCall(call, modem_, kMessaging, "List")) || FAILED(Call(call.m, "List", kCallTimeoutUs, &reply.m)))
            return;
        std::vector<std::string> paths;
        const char* p = nullptr;
        if (sd::bus_message_enter_container(reply.m, 'a', "o") < 0) return;
        while (sd::bus_message_read(reply.m, "o", &p) > 0)
            if (p) paths.emplace_back(p);
        struct Entry {
            std::string path;
            bool own;
            std::string stamp;
        };
        std::vector<Entry> found;
        for (const std::string& path : paths) {
            if (std::any_of(sent_.begin(), sent_.end(), [&](const Sent& s) { return s.object.path == path; })) continue;
            uint32_t type = 0;
            std::string from, body, stamp;
            if (!GetU32(path, kSms, "PduType", type) || !GetString(path, kSms, "Number", from) ||
                !gsm::SameNumber(from, number))
                continue;
            if (type == kPduDeliver && GetString(path, kSms, "Text", body) && body == text) {
                GetString(path, kSms, "Timestamp", stamp);
                found.push_back(Entry{path, true, stamp});
            } else if (type == kPduStatusReport && GetString(path, kSms, "Timestamp", stamp) && !stamp.empty()) {
                found.push_back(Entry{path, false, stamp});
            }
        }
        for (const Entry& e : found) {
            const bool ours = e.own || std::any_of(found.begin(), found.end(),
                                                   [&](const Entry& o) { return o.own && o.stamp == e.stamp; });
            if (!ours) continue;
            trace::Line("sms: ModemManager: left by an earlier run: %s %s, deleted",
                        e.own ? "our own message" : "the report on it", e.path.c_str());
            Delete(Own(e.path));
        }
    }

    // The sent message is deleted once its report was read or given up; its text is remembered
    // so that it is recognised when it comes back to our own number.
    void ForgetSent(uint32_t reference) {
        for (auto it = sent_.begin(); it != sent_.end();) {
            if (it->reference != reference) {
                ++it;
                continue;
            }
            Delete(it->object);
            echoes_.push_back(*it);
            it = sent_.erase(it);
        }
    }

    void ReleaseChannel() {
        channel_ = 0;
        // Each round removes at least the front entry, so the loop ends. The reference is passed
        // by value, as the entry it came from is erased inside.
        while (!sent_.empty())
            ForgetSent(sent_.front().reference);
    }

    Selector selector_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* addedSlot_ = nullptr;
    sd_bus_slot* timeSlot_ = nullptr;
    sd_bus_slot* ownerSlot_ = nullptr;
    std::string owner_;  // the unique bus name of the ModemManager spoken to; empty until found
    std::string modem_;  // the modem's object path; empty until found
    std::deque<std::string> arrived_;
    std::deque<Report> reports_;
    std::vector<Sent> sent_;
    std::vector<Sent> echoes_;
    std::string smsc_;               // the service centre of a report or a received message of this run
    std::optional<int> timeOffset_;  // of the last plausible time read, in quarter hours
    std::optional<NetworkTime> time_;
    unsigned channel_ = 0;
    unsigned lastChannel_ = 0;
    bool swept_ = false;  // what earlier runs left was looked for
};

}  // namespace

// ---- the pieces --------------------------------------------------------------------------------

bool IsChoice(std::string_view choice) {
    // "mm:" with nothing after it counts as a choice too, so that ParseChoice can refuse it with a
    // reason; "mmx" does not.
    return choice == "mm" || choice.starts_with("mm:");
}

// Tells the kinds apart by form: "mm" alone takes the one modem there is, a leading slash means an
// object path, and digits are an index or an IMEI by their length. Whether such a modem exists is
// found out later, in EnsureModem.
std::expected<Selector, std::string> ParseChoice(std::string_view choice) {
    if (!IsChoice(choice)) return std::unexpected("not a ModemManager choice");
    if (choice == "mm") return Selector{};
    std::string_view v = choice.substr(3);
    if (v.empty()) return std::unexpected("no modem after \"mm:\"");
    if (v.front() == '/') {
        // The prefix alone is refused too, as it names no modem.
        if (!std::string_view(v).starts_with(kModemPrefix) || v.size() == std::strlen(kModemPrefix))
            return std::unexpected("not a ModemManager modem path: " + std::string(v));
        return Selector{Selector::Kind::Path, std::string(v)};
    }
    if (v.find_first_not_of("0123456789") != std::string_view::npos)
        return std::unexpected("a modem is chosen by index, IMEI or object path, not \"" + std::string(v) + "\"");
    // The length decides: 14 to 17 digits are an IMEI and up to 9 an index, so "12" is an index.
    // Lengths between the two, and anything above 17, are refused below.
    if (v.size() >= 14 && v.size() <= 17) return Selector{Selector::Kind::Imei, std::string(v)};
    if (v.size() > 9) return std::unexpected("no such modem index: " + std::string(v));
    return Selector{Selector::Kind::Index, std::string(v)};
}

std::unique_ptr<Backend> Make(Selector selector) {
    return std::make_unique<MmBackend>(std::move(selector));
}

HRESULT StatusOfError(std::string_view name) {
    // A name with this prefix is settled here: an unlisted one is E_FAIL without a look at
    // kErrors. An empty name matches nothing and is E_FAIL as well.
    if (name.starts_with(kMessageError)) {
        const std::string_view rest = name.substr(std::strlen(kMessageError));
        for (const MessageRow& row : kMessageErrors)
            if (rest == row.name) return ModemError(row.cms);
        return E_FAIL;
    }
    for (const ErrorRow& row : kErrors)
        if (name == row.name) return row.status;
    return E_FAIL;
}

// For example "sms: ModemManager: Send: (no error name): Connection timed out" when the failure
// came without a D-Bus name.
std::string ErrorLine(std::string_view member, std::string_view name, std::string_view message) {
    std::string line = "sms: ModemManager: ";
    line += member;
    line += ": ";
    line += name.empty() ? std::string_view("(no error name)") : name;
    line += ": ";
    line += message;
    return line;
}

// Takes an ISO 8601 date and time with a "T" or a blank between them, then an optional fraction,
// then a zone that must be there, because the callers convert the result to UTC. Anything else is
// nullopt.
std::optional<pdu::Timestamp> ParseTime(std::string_view t) {
    // The length test comes first and makes the fixed positions up to 18 readable.
    if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    pdu::Timestamp s;
    s.year = Digits(t, 0, 4);
    s.month = Digits(t, 5, 2);
    s.day = Digits(t, 8, 2);
    s.hour = Digits(t, 11, 2);
    s.minute = Digits(t, 14, 2);
    s.second = Digits(t, 17, 2);
    // Digits gives -1 for anything but digits, so the lower bounds catch malformed fields as well.
    // A leap second, 60, is refused.
    if (s.year < 0 || s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31 || s.hour < 0 || s.hour > 23 ||
        s.minute < 0 || s.minute > 59 || s.second < 0 || s.second > 59)
        return std::nullopt;
    std::string_view zone = t.substr(19);
    if (!zone.empty() && zone.front() == '.') {  // fractions of a second are dropped
        size_t n = 1;
        while (n < zone.size() && zone[n] >= '0' && zone[n] <= '9')
            ++n;
        zone.remove_prefix(n);
    }
    const std::chrono::year_month_day date{std::chrono::year(s.year),
                                           std::chrono::month(static_cast<unsigned>(s.month)),
                                           std::chrono::day(static_cast<unsigned>(s.day))};
    // Catches days that the month does not have, such as 30 February, which passed the test
    // against 31.
    if (!date.ok()) return std::nullopt;
    if (zone == "Z") {
        s.zoneQuarters = 0;
        return s;
    }
    if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    const int hours = Digits(zone, 1, 2);
    int minutes = 0;
    // The length tells the three forms apart: "+05" has 3 characters, "+0530" has 5 and "+05:30"
    // has 6.
    if (zone.size() == 5)
        minutes = Digits(zone, 3, 2);
    else if (zone.size() == 6 && zone[3] == ':')
        minutes = Digits(zone, 4, 2);
    else if (zone.size() != 3)
        return std::nullopt;
    // The zone is kept in quarters of an hour, so minutes that are no multiple of 15 cannot be
    // expressed.
    if (hours < 0 || minutes < 0 || minutes % 15 != 0) return std::nullopt;
    // "+05:30" gives 5 * 4 + 30 / 15 = 22 and "-03" gives 12, negated below. The limit of 79 is
    // the largest zone an SMS time stamp can hold: "+19:45" is 79 and passes, "+20" is 80 and is
    // refused.
    const int quarters = hours * 4 + minutes / 15;
    if (quarters > 79) return std::nullopt;
    s.zoneQuarters = zone[0] == '-' ? -quarters : quarters;
    return s;
}

const char* SourceName(TimeSource source) {
    switch (source) {
    case TimeSource::StatusReport: return "a status report";
    case TimeSource::ModemClock: return "GetNetworkTime";
    case TimeSource::NetworkReport: return "NetworkTimeChanged";
    case TimeSource::CentreStamp: return "the service centre's stamp";
    case TimeSource::Gnss: return "the Location interface";
    }
    return "?";
}

}  // namespace kalvora::sms::mm

// The SMS service behind the operations of host/api/sms.h. The C functions forward to the
// installed backend: the AT-modem backend unless a test installed its own.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "host/api/sms.h"
#include "host/sms/network_time.h"

namespace kalvora::sms {

class Backend {
public:
    virtual ~Backend();

    virtual HRESULT Open(const WCHAR* protocol, DWORD modes, SMS_HANDLE* handle, HANDLE* messageAvailableEvent) = 0;
    virtual HRESULT Close(SMS_HANDLE handle) = 0;
    virtual HRESULT Send(SMS_HANDLE handle, const SMS_ADDRESS* smscAddress, const SMS_ADDRESS* destination,
                         const SYSTEMTIME* validityPeriod, const BYTE* data, DWORD dataSize, const BYTE* providerData,
                         DWORD providerDataSize, SMS_DATA_ENCODING encoding, DWORD options,
                         SMS_MESSAGE_ID* messageId) = 0;
    virtual HRESULT GetMessageStatus(SMS_HANDLE handle, SMS_MESSAGE_ID messageId, SMS_STATUS_INFORMATION* status,
                                     DWORD timeoutMs) = 0;
    virtual HRESULT GetSmsc(SMS_ADDRESS* smscAddress) = 0;
    virtual HRESULT GetPhoneNumber(SMS_ADDRESS* address) = 0;
    virtual HRESULT GetTime(SYSTEMTIME* currentTime, DWORD* errorMargin) = 0;

    // The service mode's calls (host/sms/listen.h, which says what each does). A backend that
    // has no service mode hears nothing and has no modem open.
    virtual void Listen(std::function<void(const NetworkTime::Heard&)> heard);
    virtual HRESULT AskTime();
    virtual int ModemFd() const;
    virtual bool TakeIn();
};

// Installs `backend` (not owned; it must outlive its installation). nullptr restores the modem
// backend.
void Install(Backend* backend);

// Where the modem backend finds its modem. Asked each time the backend opens the modem (on first
// use, and again after the modem was lost), so that a source may start what serves the device
// then. The runtime composes it from --modem; tests hand over a device of their own.
class DeviceSource {
public:
    struct Device {
        std::string path;
        int baud = 115200;
    };
    virtual ~DeviceSource();
    // The device to open now; an error text (traced) when there is none.
    virtual std::expected<Device, std::string> Find() = 0;
};

// One device that is always the same.
class FixedDevice final : public DeviceSource {
public:
    explicit FixedDevice(std::string path, int baud = 115200) : device_{std::move(path), baud} {}
    std::expected<Device, std::string> Find() override { return device_; }

private:
    Device device_;
};

// The modem backend opens what `source` finds (not owned; it must outlive its use, which ends
// with Shutdown()). Releases the device open before, if any.
void UseDevice(DeviceSource* source);

// Whether the modem's GNSS receiver is read for the time: only when it is on already (the
// default: starting it costs power and the user did not ask), started when it is off, or never.
enum class GnssUse { IfOn, Start, Off };
void SetGnssUse(GnssUse use);
GnssUse CurrentGnssUse();

// Releases the open channel and the device, and forgets the device source. Safe to call more
// than once.
void Shutdown();

}  // namespace kalvora::sms

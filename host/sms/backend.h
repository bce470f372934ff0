// The SMS service behind the operations of host/api/sms.h. The C functions forward to the
// installed backend: the AT-modem backend unless a test installed its own.
#pragma once

#include <expected>
#include <string>

#include "host/api/sms.h"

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
};

// Installs `backend` (not owned; it must outlive its installation). nullptr restores the modem
// backend.
void Install(Backend* backend);

// Chooses the modem: "emulator" or "emulator:key=value,..." runs the built-in modem emulator;
// "DEVICE" or "DEVICE@BAUD" opens a serial device (115200 baud by default). Only checks the text:
// the device is opened on first use. An error names what is wrong with the text.
std::expected<void, std::string> Configure(const std::string& modemSpec);

// Releases the open channel, the device and a running emulator. Safe to call more than once.
void Shutdown();

}  // namespace kalvora::sms

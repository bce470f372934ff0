// An SMS service that answers the two queries of the information report with fixed results.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/sms/backend.h"

namespace kalvora::testing {

// Creating the object makes it the active SMS service and destroying it removes it again, so no
// pointer to a dead object stays installed. Use one at a time, because the destructor installs
// null whatever was active before.
class FakeSms : public sms::Backend {
public:
    FakeSms() { sms::Install(this); }
    ~FakeSms() override { sms::Install(nullptr); }

    // Tests may change these four fields at any time before the query. A text is ignored while its
    // status is a failure.
    HRESULT smscStatus = S_OK;
    std::u16string smsc = u"+491770610000";
    HRESULT numberStatus = S_OK;
    std::u16string number = u"+491701234567";

    HRESULT GetSmsc(SMS_ADDRESS* address) override { return Fill(address, smscStatus, smsc); }
    HRESULT GetPhoneNumber(SMS_ADDRESS* address) override { return Fill(address, numberStatus, number); }

    HRESULT Open(const WCHAR*, DWORD, SMS_HANDLE*, HANDLE*) override { return Unexpected(); }
    HRESULT Close(SMS_HANDLE) override { return Unexpected(); }
    HRESULT Send(SMS_HANDLE, const SMS_ADDRESS*, const SMS_ADDRESS*, const SYSTEMTIME*, const BYTE*, DWORD, const BYTE*,
                 DWORD, SMS_DATA_ENCODING, DWORD, SMS_MESSAGE_ID*) override {
        return Unexpected();
    }
    HRESULT GetMessageStatus(SMS_HANDLE, SMS_MESSAGE_ID, SMS_STATUS_INFORMATION*, DWORD) override {
        return Unexpected();
    }
    HRESULT GetTime(SYSTEMTIME*, DWORD*) override { return Unexpected(); }

private:
    static HRESULT Fill(SMS_ADDRESS* address, HRESULT status, const std::u16string& text) {
        // On failure the caller's address is left untouched.
        if (FAILED(status)) {
            return status;
        }
        address->smsatAddressType = SMSAT_INTERNATIONAL;
        // One place is kept for the terminating zero, which copy() does not write; longer texts
        // are cut.
        size_t n = std::min(text.size(), (size_t)SMS_MAX_ADDRESS_LENGTH - 1);
        text.copy(address->ptsAddress, n);
        address->ptsAddress[n] = 0;
        return status;
    }
    static HRESULT Unexpected() {
        // ADD_FAILURE marks the test as failed but does not stop it, so the caller still gets an
        // error to handle.
        ADD_FAILURE() << "the information report only asks for the centre and the own number";
        return E_FAIL;
    }
};

}  // namespace kalvora::testing

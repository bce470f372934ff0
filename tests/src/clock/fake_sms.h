// A scripted SMS service for the clock routines: every answer and status settable, every call
// recorded with its arguments.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/sms/backend.h"

namespace kalvora::testing {

// Scripts the answers of an sms::Backend and keeps what callers passed in. Constructing a ClockSms
// seeds plausible answers and installs the object as the current backend; destroying it installs
// null again. Apart from Close, the overrides count their call first, then return the configured
// failure or fill their outputs from the answer fields. A test therefore sets answers before it
// runs the clock code and reads the records afterwards, while Time and Put build the values for
// both.
inline SYSTEMTIME Time(int y, int mo, int d, int h, int mi, int s) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(mo);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    return t;
}

// Zeroes the whole address first, then copies at most SMS_MAX_ADDRESS_LENGTH - 1 units, so the
// last unit stays 0 and longer text is cut but still terminated.
inline void Put(SMS_ADDRESS& a, std::u16string_view text, DWORD type = SMSAT_INTERNATIONAL) {
    std::memset(&a, 0, sizeof a);
    a.smsatAddressType = type;
    text.substr(0, SMS_MAX_ADDRESS_LENGTH - 1).copy(a.ptsAddress, SMS_MAX_ADDRESS_LENGTH - 1);
}

class ClockSms : public sms::Backend {
public:
    ClockSms() {
        Put(recipient, u"+15550100");
        Put(smsc, u"+15550000");
        Put(ownNumber, u"+15550100");
        // One hour later than now, so a result built from the wrong one of the two times shows up
        // in a comparison.
        sentAt = Time(2008, 1, 3, 10, 5, 7);
        now = Time(2008, 1, 3, 9, 5, 7);
        sms::Install(this);
    }
    ~ClockSms() override { sms::Install(nullptr); }

    // Answers.
    HRESULT openStatus = S_OK, sendStatus = S_OK, reportStatus = S_OK, smscStatus = S_OK, timeStatus = S_OK,
            numberStatus = S_OK;
    SMS_ADDRESS recipient, smsc, ownNumber;
    SYSTEMTIME sentAt, now;
    DWORD flags = MSG_STATUS_0_RECEIVEDBYSME;
    SMS_MESSAGE_ID reference = 7;

    // What was asked.
    int opens = 0, sends = 0, reports = 0, smscs = 0, times = 0, numbers = 0;
    std::u16string protocol;
    DWORD modes = 0;
    // Starts true, so a test that expects no event passes only after Open has run with a null
    // event pointer.
    bool eventGiven = true;
    SMS_ADDRESS destination{};
    bool smscGiven = true, validityGiven = true;
    std::u16string body;
    DWORD bodyBytes = 0;
    TEXT_PROVIDER_SPECIFIC_DATA provider{};
    DWORD providerBytes = 0;
    // Starts nonzero, as options does, so an expected 0 can only have been stored by Send.
    SMS_DATA_ENCODING encoding = 99;
    DWORD options = 99;
    SMS_MESSAGE_ID askedFor = 0;
    DWORD timeout = 0;
    bool statusRecordZeroed = false;

    HRESULT Open(const WCHAR* p, DWORD m, SMS_HANDLE* handle, HANDLE* event) override {
        ++opens;
        protocol = p;
        modes = m;
        eventGiven = event != nullptr;
        // On failure the handle output is left untouched; the call has already been counted and
        // its arguments kept.
        if (FAILED(openStatus)) return openStatus;
        *handle = reinterpret_cast<SMS_HANDLE>(static_cast<uintptr_t>(0x51));
        return openStatus;
    }
    HRESULT Close(SMS_HANDLE) override { return S_OK; }
    HRESULT Send(SMS_HANDLE h, const SMS_ADDRESS* centre, const SMS_ADDRESS* to, const SYSTEMTIME* validity,
                 const BYTE* data, DWORD size, const BYTE* pd, DWORD pdSize, SMS_DATA_ENCODING enc, DWORD opt,
                 SMS_MESSAGE_ID* id) override {
        ++sends;
        EXPECT_EQ(h, reinterpret_cast<SMS_HANDLE>(static_cast<uintptr_t>(0x51)));
        smscGiven = centre != nullptr;
        validityGiven = validity != nullptr;
        destination = *to;
        // The size is in bytes and the body in UTF-16 units, so 10 bytes give 5 units; bodyBytes
        // keeps the raw size for exact checks.
        body.assign(reinterpret_cast<const char16_t*>(data), size / 2);
        bodyBytes = size;
        // The copy is bounded by the record, and providerBytes keeps the caller's own size, so a
        // wrong size can still be seen.
        std::memcpy(&provider, pd, std::min<DWORD>(pdSize, sizeof provider));
        providerBytes = pdSize;
        encoding = enc;
        options = opt;
        EXPECT_EQ(*id, 0u) << "the identifier is 0 before sending";
        if (FAILED(sendStatus)) return sendStatus;
        *id = reference;
        return sendStatus;
    }
    HRESULT GetMessageStatus(SMS_HANDLE, SMS_MESSAGE_ID id, SMS_STATUS_INFORMATION* st, DWORD ms) override {
        ++reports;
        askedFor = id;
        timeout = ms;
        const SMS_STATUS_INFORMATION zero{};
        // Must run before the fields below are filled in, since it checks the record as the caller
        // handed it over.
        statusRecordZeroed = std::memcmp(st, &zero, sizeof zero) == 0;
        if (FAILED(reportStatus)) return reportStatus;
        st->smsmidMessageID = id;
        st->dwMessageStatus0 = flags;
        st->smsaRecipientAddress = recipient;
        st->stServiceCenterTimeStamp = sentAt;
        st->stDischargeTime = sentAt;
        return reportStatus;
    }
    HRESULT GetSmsc(SMS_ADDRESS* a) override {
        ++smscs;
        if (SUCCEEDED(smscStatus)) *a = smsc;
        return smscStatus;
    }
    HRESULT GetPhoneNumber(SMS_ADDRESS* a) override {
        ++numbers;
        if (SUCCEEDED(numberStatus)) *a = ownNumber;
        return numberStatus;
    }
    HRESULT GetTime(SYSTEMTIME* t, DWORD* margin) override {
        ++times;
        if (FAILED(timeStatus)) return timeStatus;
        *t = now;
        *margin = 1000;
        return timeStatus;
    }
};

}  // namespace kalvora::testing

// Conversions between the SMS service's platform records and the driver's values (used by the
// modem backend; exposed for its tests).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "host/api/sms.h"
#include "host/gsm/pdu.h"

namespace kalvora::sms {

namespace pdu = gsm::pdu;  // the codec is the GSM library's

// The address text as ASCII; nullopt when it is not terminated within the record or holds a
// character no number can hold.
std::optional<std::string> AddressText(const SMS_ADDRESS& address);
void FillAddress(SMS_ADDRESS& out, const pdu::Address& address);
SYSTEMTIME ToSystemTime(std::chrono::sys_time<std::chrono::milliseconds> utc);
// Checks and converts SmsSendMessage's arguments; E_INVALIDARG for anything the message cannot
// carry (a bad number, a text too long for one message, an unknown encoding).
std::expected<pdu::Submit, HRESULT> BuildSubmit(const SMS_ADDRESS* smscAddress, const SMS_ADDRESS* destination,
                                                const BYTE* data, DWORD dataSize, const BYTE* providerData,
                                                DWORD providerDataSize, SMS_DATA_ENCODING encoding);
void FillStatus(SMS_STATUS_INFORMATION& out, SMS_MESSAGE_ID id, const pdu::StatusReport& report);

}  // namespace kalvora::sms

// Conversions between the SMS service's platform records and the driver's values, and the
// network-time answer, shared by the AT and ModemManager backends (exposed for their tests).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "host/api/sms.h"
#include "host/gsm/pdu.h"
#include "host/sms/network_time.h"
#include "host/sms/zone.h"

namespace kalvora::sms {

namespace pdu = gsm::pdu;  // the codec is the GSM library's

// The address text as ASCII; nullopt when it is not terminated within the record or holds a
// character no number can hold.
std::optional<std::string> AddressText(const SMS_ADDRESS& address);
void FillAddress(SMS_ADDRESS& out, const pdu::Address& address);
// The platform's record of a UTC time (the kernel's calendar conversion).
SYSTEMTIME ToSystemTime(std::chrono::sys_time<std::chrono::milliseconds> utc);
// Checks and converts SmsSendMessage's arguments; E_INVALIDARG for anything the message cannot
// carry (a bad number, a text too long for one message, an unknown encoding).
std::expected<pdu::Submit, HRESULT> BuildSubmit(const SMS_ADDRESS* smscAddress, const SMS_ADDRESS* destination,
                                                const BYTE* data, DWORD dataSize, const BYTE* providerData,
                                                DWORD providerDataSize, SMS_DATA_ENCODING encoding);
void FillStatus(SMS_STATUS_INFORMATION& out, SMS_MESSAGE_ID id, const pdu::StatusReport& report);

// The file the network time is kept in across runs (in the state folder; empty: kept in memory).
std::string NetworkTimeFile();
// A backend's store of network time, made on first use in the state folder's file and telling
// `heard` (the service mode's listener, empty when none) of each reading as it is taken.
NetworkTime& TimeStore(std::optional<NetworkTime>& store, const std::function<void(const NetworkTime::Heard&)>& heard);
// SmsGetTime's answer from the network time kept, after what was learned is written: the time,
// its margin (half the window its source left, and 100 ppm of drift since it arrived), and the clock told
// where it came from. With no time known: `modem` when that failed, else ERROR_NOT_READY. With a
// time, the network's zone is decided at it from `zone` (TakeZoneReport).
HRESULT AnswerTime(NetworkTime& time, HRESULT modem, SYSTEMTIME* out, DWORD* margin, const ZoneReport& zone = {});

// The AT modem's backend (at_backend.cpp): the one the operations use while no other is installed.
class Backend;
Backend& AtModemBackend();

}  // namespace kalvora::sms

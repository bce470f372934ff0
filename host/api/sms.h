// The SMS service: records and operations the program calls to send a text message with a
// delivery report and to ask the network for its service centre, the telephone's own number and
// the current time. Every operation returns an HRESULT; a negative one is a failure.
#pragma once

#include "host/api/types.h"

// ---- handles and identifiers --------------------------------------------------------------------

struct SMS_HANDLE__;
typedef SMS_HANDLE__* SMS_HANDLE;  // a channel of the service, from SmsOpen
typedef DWORD SMS_MESSAGE_ID;      // names a sent message in SmsGetMessageStatus

#define SMS_MSGTYPE_TEXT u"Microsoft Text SMS Protocol"  // the text message provider

// SmsOpen modes.
#define SMS_MODE_RECEIVE 1
#define SMS_MODE_SEND 2

// ---- addresses -----------------------------------------------------------------------------------

#define SMS_MAX_ADDRESS_LENGTH 256  // address text, terminator included

typedef DWORD SMS_ADDRESS_TYPE;
#define SMSAT_UNKNOWN 0
#define SMSAT_INTERNATIONAL 1
#define SMSAT_NATIONAL 2
#define SMSAT_NETWORKSPECIFIC 3
#define SMSAT_SUBSCRIBER 4
#define SMSAT_ALPHANUMERIC 5
#define SMSAT_ABBREVIATED 6

struct SMS_ADDRESS {
    SMS_ADDRESS_TYPE smsatAddressType;
    WCHAR ptsAddress[SMS_MAX_ADDRESS_LENGTH];  // international numbers keep their leading '+'
};

// ---- the text provider's own data ----------------------------------------------------------------

// dwMessageOptions bits.
#define PS_MESSAGE_OPTION_NONE 0
#define PS_MESSAGE_OPTION_REPLYPATH 1
#define PS_MESSAGE_OPTION_STATUSREPORT 2
#define PS_MESSAGE_OPTION_DISCARD 4

typedef DWORD PROVIDER_SPECIFIC_MESSAGE_CLASS;
#define PS_MESSAGE_CLASS0 0
#define PS_MESSAGE_CLASS1 1
#define PS_MESSAGE_CLASS2 2
#define PS_MESSAGE_CLASS3 3

typedef DWORD PROVIDER_SPECIFIC_REPLACE_OPTION;
#define PSRO_NONE 0
#define PSRO_REPLACE_TYPE1 1
#define PSRO_REPLACE_TYPE2 2
#define PSRO_REPLACE_TYPE3 3
#define PSRO_REPLACE_TYPE4 4
#define PSRO_REPLACE_TYPE5 5
#define PSRO_REPLACE_TYPE6 6
#define PSRO_REPLACE_TYPE7 7
#define PSRO_RETURN_CALL 8
#define PSRO_DEPERSONALIZATION 9

struct TEXT_PROVIDER_SPECIFIC_DATA {
    DWORD dwMessageOptions;
    PROVIDER_SPECIFIC_MESSAGE_CLASS psMessageClass;
    PROVIDER_SPECIFIC_REPLACE_OPTION psReplaceOption;
};
static_assert(sizeof(TEXT_PROVIDER_SPECIFIC_DATA) == 12, "the text provider's data is three 32-bit fields");

// SmsSendMessage data encodings and options.
typedef DWORD SMS_DATA_ENCODING;
#define SMSDE_OPTIMAL 0
#define SMSDE_GSM 1
#define SMSDE_UCS2 2

#define SMS_OPTION_DELIVERY_NONE 0
#define SMS_OPTION_DELIVERY_NO_RETRY 1

// ---- delivery status ----------------------------------------------------------------------------

// dwMessageStatus0 bits: one bit for the TP-Status of the delivery report.
#define MSG_STATUS_UNKNOWN 0x00000000
#define MSG_STATUS_0_RECEIVEDBYSME 0x00000001
#define MSG_STATUS_0_FORWARDEDTOSME 0x00000002
#define MSG_STATUS_0_REPLACEDBYSC 0x00000004
#define MSG_STATUS_0_CONGESTION_TRYING 0x00000008
#define MSG_STATUS_0_SMEBUSY_TRYING 0x00000010
#define MSG_STATUS_0_SMENOTRESPONDING_TRYING 0x00000020
#define MSG_STATUS_0_SVCREJECTED_TRYING 0x00000040
#define MSG_STATUS_0_QUALITYUNAVAIL_TRYING 0x00000080
#define MSG_STATUS_0_SMEERROR_TRYING 0x00000100
#define MSG_STATUS_0_CONGESTION 0x00000200
#define MSG_STATUS_0_SMEBUSY 0x00000400
#define MSG_STATUS_0_SMENOTRESPONDING 0x00000800
#define MSG_STATUS_0_SVCREJECTED 0x00001000
#define MSG_STATUS_0_QUALITYUNAVAIL_TEMP 0x00002000
#define MSG_STATUS_0_SMEERROR 0x00004000
#define MSG_STATUS_0_REMOTEPROCERROR 0x00008000
#define MSG_STATUS_0_INCOMPATIBLEDEST 0x00010000
#define MSG_STATUS_0_CONNECTIONREJECTED 0x00020000
#define MSG_STATUS_0_NOTOBTAINABLE 0x00040000
#define MSG_STATUS_0_NOINTERNETWORKING 0x00080000
#define MSG_STATUS_0_VPEXPIRED 0x00100000
#define MSG_STATUS_0_DELETEDBYORIGSME 0x00200000
#define MSG_STATUS_0_DELETEDBYSC 0x00400000
#define MSG_STATUS_0_NOLONGEREXISTS 0x00800000
#define MSG_STATUS_0_QUALITYUNAVAIL 0x01000000
#define MSG_STATUS_0_RESERVED_COMPLETED 0x02000000
#define MSG_STATUS_0_RESERVED_TRYING 0x04000000
#define MSG_STATUS_0_RESERVED_ERROR 0x08000000
#define MSG_STATUS_0_RESERVED_TMPERROR 0x10000000
#define MSG_STATUS_0_SCSPECIFIC_COMPLETED 0x20000000
#define MSG_STATUS_0_SCSPECIFIC_TRYING 0x40000000
#define MSG_STATUS_0_SCSPECIFIC_ERROR 0x80000000

struct SMS_STATUS_INFORMATION {
    SMS_MESSAGE_ID smsmidMessageID;
    DWORD dwMessageStatus0;  // MSG_STATUS_0_* bits
    DWORD dwMessageStatus1;  // reserved, 0
    SMS_ADDRESS smsaRecipientAddress;
    SYSTEMTIME stServiceCenterTimeStamp;  // when the centre took the message, UTC
    SYSTEMTIME stDischargeTime;           // when it was delivered (or given up), UTC
};

// ---- operations ---------------------------------------------------------------------------------

// Opens a channel of `protocol` (SMS_MSGTYPE_TEXT) for `modes`. `messageAvailableEvent` may be
// null. A channel the program left open is released when it opens the next one, and at exit.
HRESULT SmsOpen(const WCHAR* protocol, DWORD modes, SMS_HANDLE* handle, HANDLE* messageAvailableEvent);
HRESULT SmsClose(SMS_HANDLE handle);

// Sends `data` (UTF-16 text, `dataSize` bytes, no terminator) to `destination`. `smscAddress`
// null: the default centre; `validityPeriod` null: none. `providerData` is a
// TEXT_PROVIDER_SPECIFIC_DATA of `providerDataSize` (12) bytes. The identifier names the message
// for SmsGetMessageStatus. A destination the network cannot carry (characters other than digits,
// '*', '#', 'a'-'c' after one optional leading '+', or too long) is E_INVALIDARG.
HRESULT SmsSendMessage(SMS_HANDLE handle, const SMS_ADDRESS* smscAddress, const SMS_ADDRESS* destination,
                       const SYSTEMTIME* validityPeriod, const BYTE* data, DWORD dataSize, const BYTE* providerData,
                       DWORD providerDataSize, SMS_DATA_ENCODING encoding, DWORD options, SMS_MESSAGE_ID* messageId);

// Waits up to `timeoutMs` for the delivery report of `messageId` and fills `status` from it.
// No report in time: HRESULT_FROM_WIN32(ERROR_TIMEOUT).
HRESULT SmsGetMessageStatus(SMS_HANDLE handle, SMS_MESSAGE_ID messageId, SMS_STATUS_INFORMATION* status,
                            DWORD timeoutMs);

// The default service centre's address.
HRESULT SmsGetSMSC(SMS_ADDRESS* smscAddress);
// The telephone's own number; HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when the SIM has none.
HRESULT SmsGetPhoneNumber(SMS_ADDRESS* address);
// The network's current time in UTC and its possible error in milliseconds;
// HRESULT_FROM_WIN32(ERROR_NOT_READY) while no network time is known.
HRESULT SmsGetTime(SYSTEMTIME* currentTime, DWORD* errorMargin);

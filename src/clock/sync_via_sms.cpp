// "Get time from SMSC", the exchange: a text message with a delivery report request, the report
// in the log, then the clock set from the service centre's time.
#include <string.h>

#include "host/api/kernel.h"
#include "host/api/sms.h"
#include "src/clock/clock.h"
#include "src/shell/log.h"

// Upper bound in milliseconds for the wait on the delivery report, so 25 seconds at most.
#define REPORT_TIMEOUT_MS 25000

// Each step puts its result in g_lastStatus, and CheckStatus returns true on failure. Failing to
// open, send, get the time or set the clock ends the run; a failed report or SMSC query does not,
// because the clock setting needs neither.
void SyncTimeViaSms(const WCHAR* number, const WCHAR* text) {
    SMS_HANDLE channel = NULL;
    SMS_MESSAGE_ID messageId = 0;
    SMS_ADDRESS destination;
    TEXT_PROVIDER_SPECIFIC_DATA providerData;
    SMS_STATUS_INFORMATION report;
    SMS_ADDRESS smsc;
    SYSTEMTIME time = {};
    DWORD errorMargin = 0;
    size_t length;
    int i;

    g_lastStatus = SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &channel, NULL);
    if (CheckStatus(u"SmsOpen")) return;

    // The caller hands at most 254 characters, so the copy always ends with its terminator.
    memset(&destination, 0, sizeof(destination));
    // The plus sign only selects the address type here; the loop below starts at index 0 and
    // copies it too.
    destination.smsatAddressType = (number[0] == u'+') ? SMSAT_INTERNATIONAL : SMSAT_UNKNOWN;
    for (length = 0; number[length] != 0 && length < SMS_MAX_ADDRESS_LENGTH - 1; length++) {
        destination.ptsAddress[length] = number[length];
    }

    memset(&providerData, 0, sizeof(providerData));
    // Requests the report that SmsGetMessageStatus waits for further down.
    providerData.dwMessageOptions = PS_MESSAGE_OPTION_STATUSREPORT;
    providerData.psMessageClass = PS_MESSAGE_CLASS1;
    providerData.psReplaceOption = PSRO_NONE;

    // Counts characters without the terminator; the send takes bytes, so the 35 characters of
    // TIME_UPDATE_TEXT go out as 70.
    for (length = 0; text[length] != 0; length++) {
    }
    g_lastStatus = SmsSendMessage(channel, NULL, &destination, NULL, (const BYTE*)text, (DWORD)(length * sizeof(WCHAR)),
                                  (const BYTE*)&providerData, sizeof(providerData), SMSDE_OPTIMAL, 0, &messageId);
    if (CheckStatus(u"SmsSendMessage")) return;

    LogPrintfW(u"Message to %s sent\r\nWaiting for delivery report...\r\n", number);

    // Zero-filled first: a failed query leaves a time stamp of 0:0:0 0/0/0 and no flag line.
    memset(&report, 0, sizeof(report));
    g_lastStatus = SmsGetMessageStatus(channel, messageId, &report, REPORT_TIMEOUT_MS);
    if (!CheckStatus(u"SmsGetMessageStatus")) {
        LogPrintfW(u"Msg delivered to %s\r\n", report.smsaRecipientAddress.ptsAddress);
    }

    memset(&smsc, 0, sizeof(smsc));
    g_lastStatus = SmsGetSMSC(&smsc);
    if (!CheckStatus(u"SmsGetSMSC")) {
        // No line break here, so the time stamp continues the same log line.
        LogPrintfW(u"SMSC: %s ", smsc.ptsAddress);
    }

    LogPrintfW(u"TS: %d:%d:%d %d/%d/%d\r\n", report.stServiceCenterTimeStamp.wHour,
               report.stServiceCenterTimeStamp.wMinute, report.stServiceCenterTimeStamp.wSecond,
               report.stServiceCenterTimeStamp.wDay, report.stServiceCenterTimeStamp.wMonth,
               report.stServiceCenterTimeStamp.wYear);

    // Several flags can be set at once: a status of 0x5 logs rows 1 and 3.
    for (i = 0; i < STATUS_FLAG_COUNT; i++) {
        if (StatusFlagTable[i].mask & report.dwMessageStatus0) {
            LogPrintfW(u"%s\r\n", StatusFlagTable[i].name);
        }
    }

    g_lastStatus = SmsGetTime(&time, &errorMargin);
    if (CheckStatus(u"SmsGetTime")) return;

    // SetClockStatus reads the last error, so no other call may come between it and SetSystemTime.
    g_lastStatus = SetClockStatus(SetSystemTime(&time));
    if (CheckStatus(u"SetSystemTime")) return;

    LogPrintfW(u"SMSC's time: %d:%d:%d %d/%d/%d\r\nYour time has been updated\r\n", time.wHour, time.wMinute,
               time.wSecond, time.wDay, time.wMonth, time.wYear);
}

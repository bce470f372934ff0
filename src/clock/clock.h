// Clock synchronisation: setting the clock from the service centre's time, with and without an
// SMS delivery report, and the time update command that finds the number to send to.
#pragma once

#include "host/api/types.h"

// One status flag of a delivery report and its name, as the log shows it.
struct STATUS_FLAG {
    DWORD mask;
    const WCHAR* name;
};

#define STATUS_FLAG_COUNT 33
// Row 0 is MSG_STATUS_UNKNOWN with mask 0 (never written); row k has the bit 1 << (k - 1).
extern const STATUS_FLAG StatusFlagTable[STATUS_FLAG_COUNT];

// The body of the message the time update sends.
#define TIME_UPDATE_TEXT u"Message from Kalvora. Time updated."

// Sends `text` to `number` with a delivery report request, logs the report, then sets the clock
// to the service centre's time. `number` is terminated and at most 254 characters long.
void SyncTimeViaSms(const WCHAR* number, const WCHAR* text);

// Command 40006: asks for the destination number (kept in the settings), then the time update by
// SMS to it.
void UpdateTimeCommand();

// Command 40007: sets the clock from the service centre's time without sending a message.
void SyncTimeNoSms();

// Stores the status of a clock setting: a failed SetSystemTime as its last error.
HRESULT SetClockStatus(BOOL setOk);

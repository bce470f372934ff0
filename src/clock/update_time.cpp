// "Get time from SMSC", the command: the stored destination number (detected and confirmed on
// first use), then the exchange.
#include <string.h>

#include "host/api/kernel.h"
#include "host/api/sms.h"
#include "resources/resource.h"
#include "src/clock/clock.h"
#include "src/settings/dest_number.h"
#include "src/settings/settings_dialog.h"
#include "src/shell/input_dialog.h"
#include "src/shell/log.h"

#define FIRST_TIME_PAUSE_MS 2000

// Reads the stored number into `number` (DEST_NUMBER_CHARS characters). A stored value that
// fills the whole buffer has no room for its terminator: its first DEST_NUMBER_CHARS - 1
// characters are used, so the number handed on is always terminated.
static void ReadNumber(WCHAR* number) {
    ReadDestNumber(number, DEST_NUMBER_CHARS * sizeof(WCHAR));
    number[DEST_NUMBER_CHARS - 1] = 0;
}

void UpdateTimeCommand() {
    WCHAR number[DEST_NUMBER_CHARS];
    SMS_ADDRESS own;

    memset(number, 0, sizeof(number));
    ReadNumber(number);

    if (number[0] == 0 || number[1] == 0) {
        memset(&own, 0, sizeof(own));
        g_lastStatus = SmsGetPhoneNumber(&own);
        LogPrintfA("You are performing time update for a first time\r\n");
        if (CheckStatus(u"SmsGetPhoneNumber")) {
            LogPrintfA("Please fill in your phone number\r\n");
        } else {
            LogPrintfA("Phone number detected\r\n");
            LogPrintfA("Please verify your number and click OK\r\n");
            own.ptsAddress[SMS_MAX_ADDRESS_LENGTH - 1] = 0;
            WriteDestNumber(DEST_NUMBER_VALUE, own.ptsAddress);
        }
        Sleep(FIRST_TIME_PAUSE_MS);
        RunDialog(IDD_SETTINGS, SettingsDlgProc);  // OK or Cancel: the command goes on alike
    }

    ReadNumber(number);
    LogPrintfW(u"Phone number: %s\r\n", number);
    SyncTimeViaSms(number, TIME_UPDATE_TEXT);
}

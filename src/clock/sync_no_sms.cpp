// "Get time(No SMS)": the clock set straight from the service centre's time.
#include "host/api/kernel.h"
#include "host/api/sms.h"
#include "src/clock/clock.h"
#include "src/shell/log.h"

HRESULT SetClockStatus(BOOL setOk) {
    if (setOk) return S_OK;
    // The last error says why (1314: no right to set the clock, 87: not a valid time). A failure
    // that left no last error must still read as a failure.
    HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

void SyncTimeNoSms() {
    SYSTEMTIME time = {};
    DWORD errorMargin = 0;  // filled by the service, not used: the time is set as received

    g_lastStatus = SmsGetTime(&time, &errorMargin);
    if (CheckStatus(u"SmsGetTime")) return;

    g_lastStatus = SetClockStatus(SetSystemTime(&time));
    if (CheckStatus(u"SetSystemTime")) return;

    LogPrintfW(u"Phone time has been updated to %d:%d:%d %d/%d/%d", time.wHour, time.wMinute, time.wSecond, time.wDay,
               time.wMonth, time.wYear);
}

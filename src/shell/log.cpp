// The output log and the status check.

#include "src/shell/log.h"

#include <cstdarg>
#include <cstdio>

#include "host/api/format.h"
#include "host/api/kernel.h"

HRESULT g_lastStatus = 0;

static const int kWideLogChars = 666;    // LogPrintfW's buffer, the terminator included
static const int kNarrowLogBytes = 672;  // LogPrintfA's buffer, the terminator included

// Appends text at the end of the log: an empty selection at the end, replaced by the text.
static void AppendToLog(const WCHAR* text) {
    HWND hLog = GetDlgItem(g_hMainDlg, IDC_LOG);
    int length = GetWindowTextLengthW(hLog);
    SetFocus(hLog);
    SendMessageW(hLog, EM_SETSEL, (WPARAM)length, (LPARAM)length);
    SendMessageW(hLog, EM_REPLACESEL, 0, (LPARAM)text);
}

void LogPrintfW(const WCHAR* format, ...) {
    WCHAR buffer[kWideLogChars];
    va_list args;
    va_start(args, format);
    // A longer text is cut at the buffer; the formatter never writes past it.
    WideVFormat(buffer, kWideLogChars, format, args);
    va_end(args);
    AppendToLog(buffer);
}

void LogPrintfA(const char* format, ...) {
    char narrow[kNarrowLogBytes];
    WCHAR wide[kWideLogChars];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(narrow, sizeof(narrow), format, args);
    va_end(args);
    if (length < 0) length = 0;
    if (length > kNarrowLogBytes - 1) length = kNarrowLogBytes - 1;
    // Code page 1250 is one unit per byte; a text longer than the wide buffer is cut there.
    if (length > kWideLogChars - 1) length = kWideLogChars - 1;
    int converted = length ? MultiByteToWideChar(1250, 0, narrow, length, wide, kWideLogChars - 1) : 0;
    if (converted < 0) converted = 0;
    wide[converted] = 0;
    AppendToLog(wide);
}

int CheckStatus(const WCHAR* name) {
    if (g_lastStatus >= 0) return 0;
    LogPrintfW(u"C: 0x%x F: %s\r\n", (unsigned)g_lastStatus & 0xFFFF, name);
    return 1;
}

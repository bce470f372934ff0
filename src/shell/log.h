// The output log (edit control 1001 of the main dialog) and the status convention.
#pragma once

#include "host/api/window.h"
#include "resources/resource.h"

extern HINSTANCE g_hInst;
extern HWND g_hwndFrame;
extern HWND g_hMainDlg;
extern HRESULT g_lastStatus;

// Append formatted text to the log. Wide formats take wide %s; narrow formats take narrow %s and
// are decoded from code page 1250. A text longer than the buffer is cut at the buffer.
void LogPrintfW(const WCHAR* format, ...);
void LogPrintfA(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 0 when g_lastStatus is not negative; else logs "C: 0x%x F: %s\r\n" (low 16 bits, name), returns 1.
int CheckStatus(const WCHAR* name);

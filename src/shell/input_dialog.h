// Behaviour shared by the input dialogs (OK / Cancel soft keys, Back key handed to the focused
// edit box). A dialog procedure passes its own initialisation and OK work:
//
//   INT_PTR CALLBACK PingDlgProc(HWND h, UINT m, WPARAM w, LPARAM l) {
//       return InputDlgProc(h, m, w, l, PingInit, PingOk);
//   }
#pragma once

#include "host/api/window.h"

typedef void (*InputDlgStep)(HWND hDlg);

// WM_INITDIALOG: bar 108, Back-key override, hot key 100 (MOD_KEYUP), then onInit; -1 when the
//   bar cannot be created (onInit does not run).
// WM_COMMAND 1: onOk, then EndDialog(1). WM_COMMAND 2 and WM_CLOSE: EndDialog(1).
// WM_HOTKEY: the Back-key rule. Everything else: 0.
INT_PTR InputDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam, InputDlgStep onInit, InputDlgStep onOk);

// Creates soft-key bar `barId` (resources of `instance`) for a dialog; nonzero on success.
BOOL CreateSoftKeyBar(HWND hDlg, UINT barId, HINSTANCE instance);

// Runs dialog template `id` of the program's own module modally, no owner, parameter 0.
INT_PTR RunDialog(int id, DLGPROC proc);

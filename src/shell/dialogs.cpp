// Running dialogs, the information dialogs (About, placeholder) and the shared input-dialog
// behaviour.

#include "host/api/shell.h"
#include "src/shell/commands.h"
#include "src/shell/input_dialog.h"
#include "src/shell/log.h"

// Runs modal dialogs from templates and holds the message handling that dialog procedures delegate
// to, in one form for dialogs that only inform and one for dialogs that take input. Both forms
// create the soft-key bar at WM_INITDIALOG and end the dialog with result 1. The input form also
// takes over the Back key, which then arrives as WM_HOTKEY and is passed on to the focused
// control. What differs between input dialogs comes in as two callbacks.
static const int kBackHotKey = 100;
// The low word is the mask of flags to change, the high word their new values: both flags are
// switched on.
static const LPARAM kBackOverride = MAKELPARAM(SHMBOF_NODEFAULT | SHMBOF_NOTIFY, SHMBOF_NODEFAULT | SHMBOF_NOTIFY);

INT_PTR RunDialog(int id, DLGPROC proc) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    HGLOBAL tmpl = LoadResource(module, resource);
    return DialogBoxIndirectParamW(module, (LPCDLGTEMPLATEW)tmpl, nullptr, proc, 0);
}

// The bar's handle in mbi.hwndMB is not handed back; InputDlgProc looks the bar up again with
// SHFindMenuBar.
BOOL CreateSoftKeyBar(HWND hDlg, UINT barId, HINSTANCE instance) {
    SHMENUBARINFO mbi = {};
    mbi.cbSize = sizeof(mbi);
    mbi.hwndParent = hDlg;
    mbi.dwFlags = 0;
    mbi.nToolBarId = barId;
    mbi.hInstRes = instance;
    mbi.nBmpId = 0;
    mbi.cBmpImages = 0;
    mbi.hwndMB = nullptr;
    mbi.clrBk = 0;
    return SHCreateMenuBar(&mbi);
}

static INT_PTR InfoDlgProc(HWND hDlg, UINT msg, WPARAM wParam) {
    switch (msg) {
    case WM_INITDIALOG: return CreateSoftKeyBar(hDlg, IDR_INFO_MENUBAR, GetModuleHandleW(nullptr)) ? 0 : -1;
    case WM_COMMAND:
        if (wParam == IDM_INFO_OK) EndDialog(hDlg, 1);
        return 0;
    case WM_CLOSE: EndDialog(hDlg, 1); return 0;
    default: return 0;
    }
}

INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM) {
    return InfoDlgProc(hDlg, msg, wParam);
}

INT_PTR CALLBACK PlaceholderDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM) {
    return InfoDlgProc(hDlg, msg, wParam);
}

INT_PTR InputDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam, InputDlgStep onInit, InputDlgStep onOk) {
    switch (msg) {
    case WM_INITDIALOG:
        if (!CreateSoftKeyBar(hDlg, IDR_INPUT_MENUBAR, GetModuleHandleW(nullptr))) return -1;
        // Back no longer closes the dialog; it is reported as WM_HOTKEY, its release too.
        SendMessageW(SHFindMenuBar(hDlg), SHCMBM_OVERRIDEKEY, VK_TBACK, kBackOverride);
        RegisterHotKey(hDlg, kBackHotKey, MOD_KEYUP, VK_TBACK);  // without it only the release goes unreported
        if (onInit) onInit(hDlg);
        return 0;
    case WM_COMMAND:
        if (wParam == IDOK) {
            // Runs to its end before the dialog closes: a traceroute started here logs its last
            // hop first.
            if (onOk) onOk(hDlg);
            EndDialog(hDlg, 1);
        } else if (wParam == IDCANCEL) {
            EndDialog(hDlg, 1);
        }
        return 0;
    // The high word of lParam is the virtual key, the low word the modifiers.
    case WM_HOTKEY:
        // Back goes to the focused control: an edit box deletes before its caret.
        if (HIWORD(lParam) == VK_TBACK) SHSendBackToFocusWindow(msg, wParam, lParam);
        return 0;
    case WM_CLOSE: EndDialog(hDlg, 1); return 0;
    default: return 0;
    }
}

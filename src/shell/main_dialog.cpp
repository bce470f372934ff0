// The main dialog: the log, the soft-key menu and the command table.

#include "src/shell/commands.h"
#include "src/shell/input_dialog.h"
#include "src/shell/log.h"
#include "src/shell/shell.h"

HWND g_hMainDlg = nullptr;

static const int kStripPixels = 32;  // status and soft-key strip below the log

struct Command {
    WPARAM id;
    void (*routine)();
    int dialog;
    DLGPROC proc;
};

static void ExitMain() {
    EndDialog(g_hMainDlg, 1);
}

// The whole wParam is matched: a listed id with a notification code in its high half is no command.
static const Command kCommands[] = {
    {IDM_GET_INFO, ShowDeviceInfo, 0, nullptr},
    {IDM_EXIT, ExitMain, 0, nullptr},
    {IDM_GET_TIME_SMS, UpdateTimeCommand, 0, nullptr},
    {IDM_GET_TIME_NOSMS, SyncTimeNoSms, 0, nullptr},
    {IDM_ROUTE_TABLE, ShowRouteTable, 0, nullptr},
    {IDM_PING, nullptr, IDD_PING, PingDlgProc},
    {IDM_TRACE, nullptr, IDD_TRACE, TraceDlgProc},
    {IDM_HELP_BUTTON, nullptr, IDD_PLACEHOLDER, PlaceholderDlgProc},
    {IDM_ABOUT, nullptr, IDD_ABOUT, AboutDlgProc},
    {IDM_SETTINGS, nullptr, IDD_SETTINGS, SettingsDlgProc},
    {IDM_HELP, nullptr, 0, nullptr},
};

static void DispatchCommand(WPARAM wParam) {
    for (const Command& command : kCommands) {
        if (command.id != wParam) continue;
        if (command.routine) command.routine();
        if (command.proc) RunDialog(command.dialog, command.proc);
        return;
    }
}

int CreateMainMenuBar(HWND hDlg) {
    if (!CreateSoftKeyBar(hDlg, IDR_MAIN_MENUBAR, g_hInst)) return -1;
    SetWindowTextW(hDlg, u"Kalvora");
    return 0;
}

// The log covers the client area but for the strip at the bottom; a client lower than the strip
// leaves the log no height at all.
void ApplySizeRule(LPARAM size) {
    int width = (int)LOWORD(size);
    int height = (int)HIWORD(size) - kStripPixels;
    if (height < 0) height = 0;
    MoveWindow(GetDlgItem(g_hMainDlg, IDC_LOG), 0, 0, width, height, TRUE);
}

INT_PTR CALLBACK MainDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        g_hMainDlg = hDlg;
        CreateMainMenuBar(hDlg);  // without a bar the dialog runs on, untitled
        return 0;                 // no default focus
    case WM_SIZE: ApplySizeRule(lParam); return 0;
    case WM_CLOSE: EndDialog(g_hMainDlg, 1); return 0;
    case WM_COMMAND: DispatchCommand(wParam); return 0;
    default: return 0;
    }
}

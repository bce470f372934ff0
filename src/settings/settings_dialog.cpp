// The settings dialog (template 114): shows the stored destination number in edit box 1007 and
// stores the edited text on OK. Cancel and close leave the stored value as it was.
#include "src/settings/settings_dialog.h"

#include <string.h>

#include "host/api/window.h"
#include "resources/resource.h"
#include "src/settings/dest_number.h"
#include "src/shell/input_dialog.h"

// The opening reads at most this many bytes: numbers of up to 127 characters come back whole. A
// longer stored number does not fit, reads as empty and the edit box opens empty; it is never
// shown cut short, and stays stored unless the user confirms a new number with OK.
#define SETTINGS_READ_SIZE 255
// OK stores at most the first 49 characters of the edit box (50 with the terminator).
#define SETTINGS_STORE_CHARS 50

static void SettingsInit(HWND hDlg) {
    WCHAR number[DEST_NUMBER_CHARS];
    memset(number, 0, sizeof(number));
    ReadDestNumber(number, SETTINGS_READ_SIZE);
    SetDlgItemTextW(hDlg, IDC_SETTINGS_NUMBER, number);
}

static void SettingsOk(HWND hDlg) {
    WCHAR number[DEST_NUMBER_CHARS];
    memset(number, 0, sizeof(number));
    GetDlgItemTextW(hDlg, IDC_SETTINGS_NUMBER, number, SETTINGS_STORE_CHARS);
    WriteDestNumber(DEST_NUMBER_VALUE, number);
}

INT_PTR CALLBACK SettingsDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    return InputDlgProc(hDlg, msg, wParam, lParam, SettingsInit, SettingsOk);
}

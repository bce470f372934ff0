/*
 * A settings procedure that stores nothing: a close or any WM_COMMAND ends it.
 */
#include "src/shell/commands.h"
INT_PTR CALLBACK SettingsDlgProc(HWND h, UINT m, WPARAM, LPARAM) {
    if (m == WM_CLOSE || m == WM_COMMAND) EndDialog(h, 1);
    return 0;
}

// The settings dialog (command 40022, dialog 114): edits the destination number.
#pragma once

#include "host/api/window.h"

INT_PTR CALLBACK SettingsDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);

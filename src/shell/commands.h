// The routines and dialog procedures the main dialog's command table calls: the subsystems'
// entry points, each declared by its own subsystem, and the shell's own information dialogs.
#pragma once

#include "host/api/window.h"
#include "src/clock/clock.h"
#include "src/probes/probes.h"
#include "src/reports/reports.h"
#include "src/settings/settings_dialog.h"

INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);        // 40018, dialog 110
INT_PTR CALLBACK PlaceholderDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);  // 40015, dialog 111

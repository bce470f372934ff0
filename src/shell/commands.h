// The routines and dialog procedures the main dialog's command table calls.
#pragma once

#include "host/api/window.h"

void ShowDeviceInfo();      // 40004, reports/
void UpdateTimeCommand();   // 40006, clock/
void SyncTimeNoSms();       // 40007, clock/
void ShowRouteTable();      // 40008, reports/

INT_PTR CALLBACK PingDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);      // 40013, dialog 107
INT_PTR CALLBACK TraceDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);     // 40014, dialog 109
INT_PTR CALLBACK SettingsDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);  // 40022, dialog 114
INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);     // 40018, dialog 110
INT_PTR CALLBACK PlaceholderDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);  // 40015, dialog 111

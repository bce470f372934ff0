// The shell's own routines.
#pragma once

#include "host/api/window.h"

// Declares the instance check, window procedures and layout routines; after a check that did not
// fail, *found tells whether another instance runs.
HRESULT CheckSingleInstance(const WCHAR* className, const WCHAR* title, int* found);
LRESULT CALLBACK FrameWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK MainDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
int CreateMainMenuBar(HWND hDlg);
void ApplySizeRule(LPARAM size);

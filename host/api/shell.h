// Soft-key bars of the telephone shell.
#pragma once

#include "host/api/window.h"

// The caller sets cbSize before passing the struct to SHCreateMenuBar, which takes it by non-const
// pointer because hwndMB carries the new bar's window back.
struct SHMENUBARINFO {
    DWORD cbSize;
    HWND hwndParent;
    DWORD dwFlags;
    UINT nToolBarId;
    HINSTANCE hInstRes;
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;
    DWORD clrBk;
};

#define SHCMBF_EMPTYBAR 0x0001
#define SHCMBF_HIDDEN 0x0002
#define SHCMBF_HMENU 0x0010

// WM_USER is 0x0400, so this is 1024 + 400 = 1424 (0x0590), and the next three follow on
// consecutively.
#define SHCMBM_SETSUBMENU (WM_USER + 400)
#define SHCMBM_GETSUBMENU (WM_USER + 401)
#define SHCMBM_GETMENU (WM_USER + 402)
#define SHCMBM_OVERRIDEKEY (WM_USER + 403)

#define SHMBOF_NODEFAULT 0x00000001
#define SHMBOF_NOTIFY 0x00000002

// Toolbar button words of an SHMENUBAR resource.
#define I_IMAGENONE (-2)
#define TBSTATE_ENABLED 0x04
#define TBSTYLE_BUTTON 0x0000
#define TBSTYLE_AUTOSIZE 0x0010
#define TBSTYLE_DROPDOWN 0x0008
// Fills a whole 16-bit resource word, so it cannot double as a real menu index.
#define NOMENU 0xFFFF

BOOL SHCreateMenuBar(SHMENUBARINFO* info);
HWND SHFindMenuBar(HWND hwnd);
void SHSendBackToFocusWindow(UINT msg, WPARAM wParam, LPARAM lParam);

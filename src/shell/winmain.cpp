// Start-up, the single-instance check and the hidden frame window.

#include "host/api/kernel.h"
#include "src/shell/log.h"
#include "src/shell/shell.h"

// Starts the program once and runs it from inside the creation of its frame window. WinMain loads
// the title, looks for a running instance, then registers and creates the frame, whose WM_CREATE
// handler runs the main dialog and destroys the frame afterwards. g_hInst must be set first,
// because the title, the window class and the dialog template all depend on it.
HINSTANCE g_hInst = nullptr;
HWND g_hwndFrame = nullptr;

static const WCHAR kClassName[] = u"VaruvAzi";  // frame window class and single-instance mutex
// A title over 19 characters is cut, but the search and the frame use the same cut text, so they
// still match.
static const int kTitleChars = 20;
static const int kInstanceAttempts = 5;
// Slept at most once per attempt: five attempts without a window take about 2.5 seconds, then the
// check fails.
static const DWORD kInstanceRetryMs = 500;

HRESULT CheckSingleInstance(const WCHAR* className, const WCHAR* title, int* found) {
    *found = 0;
    for (int attempt = 0; attempt < kInstanceAttempts; attempt++) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, className);
        if (!mutex) return E_FAIL;
        // The first instance keeps its handle for the rest of its life: it only marks that an
        // instance runs and is never waited on.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return S_OK;
        // Closed before a retry: a handle kept here would hold the mutex alive after the other
        // instance ended, and the next attempt would find it again.
        CloseHandle(mutex);
        HWND running = FindWindowW(className, title);
        if (!running) {
            Sleep(kInstanceRetryMs);
            running = FindWindowW(className, title);
        }
        if (running) {
            // The low bit set in the handle asks Windows Mobile to bring the window's owned
            // windows forward too.
            SetForegroundWindow((HWND)((ULONG_PTR)running | 1));
            *found = 1;
            return S_OK;
        }
    }
    return E_FAIL;
}

LRESULT CALLBACK FrameWndProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
    case WM_CREATE: {
        // The whole life of the program happens inside this modal run.
        HRSRC resource = FindResourceW(g_hInst, MAKEINTRESOURCEW(IDD_MAIN), RT_DIALOG);
        HGLOBAL tmpl = LoadResource(g_hInst, resource);
        DialogBoxIndirectParamW(g_hInst, (LPCDLGTEMPLATEW)tmpl, nullptr, MainDlgProc, 0);
        DestroyWindow(hwnd);
        return 1;
    }
    case WM_DESTROY: PostQuitMessage(0); return 1;
    default: return 1;
    }
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int nCmdShow) {
    g_hInst = hInstance;
    WCHAR title[kTitleChars];
    if (!LoadStringW(g_hInst, IDS_FRAME_TITLE, title, kTitleChars)) return 0;
    int found = 0;
    if (CheckSingleInstance(kClassName, title, &found) < 0) return 0;
    if (found) return 0;

    WNDCLASSW wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = FrameWndProc;
    wc.hInstance = g_hInst;
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = kClassName;
    if (!RegisterClassW(&wc)) return 0;

    // Returns only after the main dialog has ended, since WM_CREATE is handled within this call;
    // g_hwndFrame is therefore still null while the dialog runs.
    g_hwndFrame = CreateWindowExW(0, kClassName, title, WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, g_hInst, nullptr);
    if (!g_hwndFrame) return 0;
    ShowWindow(g_hwndFrame, nCmdShow);
    UpdateWindow(g_hwndFrame);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return (int)msg.wParam;
}

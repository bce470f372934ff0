// Modal dialogs: the dialog class, creation from an in-memory template, the nested loop, the
// dialog items, and where dialogs stand on the screen.

#include <algorithm>

#include "host/api/kernel.h"
#include "host/kernel/notice.h"
#include "host/resources/templates.h"
#include "host/ui/internal.h"
#include "host/ui/ui.h"
#include "host/ui/window_class.h"

namespace kalvora::ui {

namespace {

// The dialog class's own procedure: the dialog procedure first; what it leaves (answers 0 to)
// gets the default handling of a dialog, which keeps the window text and does nothing else.
LRESULT CALLBACK DialogClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    // A command for the main screen starts something new: the host's notice of what the last one
    // did has been read by now.
    if (msg == WM_COMMAND && hwnd == MainDialog()) notice::Clear();
    const INT_PTR r = w && w->dlgProc ? w->dlgProc(hwnd, msg, wParam, lParam) : 0;
    if (msg == WM_INITDIALOG || r) return r;
    switch (msg) {
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: return DefWindowProcW(hwnd, msg, wParam, lParam);
    default: return 0;
    }
}

const BuiltinClass kDialogClass{WindowClass{.name = u"#32770", .proc = DialogClassProc}};

// Places a dialog: without DS_CENTER it fills the work area; with it, it is centred above the
// soft-key strip at its template size (clipped to the screen).
void PlaceDialog(Window& w, bool sendSize) {
    const RECT work = WorkArea();
    RECT r;
    if (w.style & DS_CENTER) {
        const int areaW = work.right - work.left;
        const int areaH = work.bottom - work.top - kStripHeight;
        int width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
        width = std::min(width, areaW);
        height = std::min(height, std::max(areaH, 0));
        // Whole cells, so that frames and text line up.
        width = width / kCellWidth * kCellWidth;
        height = height / kCellHeight * kCellHeight;
        const int x = work.left + (areaW - width) / 2 / kCellWidth * kCellWidth;
        const int y = work.top + std::max(areaH - height, 0) / 2 / kCellHeight * kCellHeight;
        r = RECT{x, y, x + width, y + height};
    } else {
        r = work;
    }
    const HWND h = w.handle;
    const bool changed =
        r.right - r.left != w.rect.right - w.rect.left || r.bottom - r.top != w.rect.bottom - w.rect.top;
    w.rect = r;
    if (changed || sendSize) {
        RECT client{};
        GetClientRect(h, &client);
        SendMessageW(h, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
    }
    Invalidate();
}

int CellsUp(int px, int cell) {
    return (px + cell - 1) / cell * cell;
}

}  // namespace

void Relayout() {
    const std::vector<HWND> dialogs = S().dialogs;
    for (HWND h : dialogs)
        if (Window* w = Find(h)) PlaceDialog(*w, false);
    Invalidate();
}

namespace {

bool IsTabStop(HWND control) {
    const Window* c = Find(control);
    return c && c->visible && (c->style & WS_TABSTOP) && !(c->style & WS_DISABLED);
}

}  // namespace

std::vector<HWND> TabStops(const Window& dialog) {
    std::vector<HWND> stops;
    for (HWND h : dialog.children)
        if (IsTabStop(h)) stops.push_back(h);
    return stops;
}

HWND NextTabStop(const Window& dialog, HWND from, bool forward) {
    // One walk through the controls, keeping the stops on either side of `from` and both ends.
    HWND first = nullptr, last = nullptr, before = nullptr, after = nullptr;
    bool passed = false;
    for (HWND h : dialog.children) {
        if (!IsTabStop(h)) continue;
        if (!first) first = h;
        if (passed && !after) after = h;
        if (h == from) {
            passed = true;
            before = last;
        }
        last = h;
    }
    if (!passed) return forward ? first : last;
    if (forward) return after ? after : first;
    return before ? before : last;
}

HWND MainDialog() {
    return S().dialogs.empty() ? nullptr : S().dialogs.front();
}

bool HostActionFailed() {
    return S().lastInputFailed;
}

}  // namespace kalvora::ui

using namespace kalvora::ui;

INT_PTR DialogBoxIndirectParamW(HINSTANCE, LPCDLGTEMPLATEW tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    std::optional<kalvora::resources::DialogTemplate> own;
    const kalvora::resources::DialogTemplate* parsed = kalvora::resources::ParsedDialogTemplate(tmpl, own);
    if (!parsed || !proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const auto& t = *parsed;
    // The focus the dialog finds, given back when it ends (as the platform does when a modal
    // dialog ends and its owner is active again), so the window underneath takes keys at once.
    const HWND focusBefore = S().focus;
    Window& dlg =
        AddWindow(kDialogClass.cls(), t.className.empty() ? u"#32770" : t.className, t.title, t.style, nullptr);
    dlg.dlgProc = proc;
    dlg.exStyle = t.exStyle;
    if (owner && Find(owner)) dlg.owner = owner;  // owned, not a child: stays a top-level dialog
    dlg.border = (t.style & (WS_BORDER | WS_DLGFRAME)) ? 1 : 0;
    dlg.caption = (t.style & WS_CAPTION) == WS_CAPTION ? 1 : 0;
    // Template size in pixels (a dialog unit is 2 pixels each way), rounded up to whole cells.
    const int width = CellsUp(t.cx * 2, kCellWidth) + 2 * dlg.border * kCellWidth;
    const int height = CellsUp(t.cy * 2, kCellHeight) + 2 * dlg.border * kCellHeight;
    dlg.rect = RECT{0, 0, width, height};
    const HWND hDlg = dlg.handle;
    dlg.children.reserve(t.items.size());  // with one allocation, not one per doubling
    for (const auto& item : t.items) {
        const char16_t* cls = item.className.c_str();
        if (item.classAtom != 0) {
            const WindowClass* builtin = FindClassAtom(item.classAtom);
            cls = builtin ? builtin->name.c_str() : u"";
        }
        // An item of an unknown class is left out, as the platform does.
        CreateWindowExW(item.exStyle, cls, item.text.c_str(), item.style, item.x * 2, item.y * 2, item.cx * 2,
                        item.cy * 2, hDlg, reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), nullptr, nullptr);
    }
    S().dialogs.push_back(hDlg);
    S().popup.reset();  // a menu left open belongs to the dialog underneath
    if (Window* w = Find(hDlg)) PlaceDialog(*w, false);
    if (Window* w = Find(hDlg)) {
        const HWND first = NextTabStop(*w, nullptr, true);
        const INT_PTR wantFocus = SendMessageW(hDlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
        if (wantFocus && Find(first)) {
            SetFocus(first);
            SendMessageW(first, EM_SETSEL, 0, -1);
        }
    }
    if (Window* w = Find(hDlg)) {
        PlaceDialog(*w, true);
        w->visible = true;
    }
    Invalidate();
    INT_PTR result = 0;
    for (;;) {
        Window* w = Find(hDlg);
        if (!w) break;
        if (w->ended) {
            result = w->result;
            break;
        }
        MSG msg;
        if (!GetMessageW(&msg, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop must see it too
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (Find(hDlg)) DestroyWindow(hDlg);
    if (!Find(S().focus) && Find(focusBefore)) SetFocus(focusBefore);
    Invalidate();
    return result;
}

BOOL EndDialog(HWND hDlg, INT_PTR result) {
    Window* w = Find(hDlg);
    if (!w || !w->dlgProc) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->ended = true;
    w->result = result;
    return TRUE;
}

HWND GetDlgItem(HWND hDlg, int id) {
    Window* d = Find(hDlg);
    if (!d) return nullptr;
    for (HWND h : d->children)
        if (Window* c = Find(h); c && c->id == id) return h;
    return nullptr;
}

BOOL SetDlgItemTextW(HWND hDlg, int id, LPCWSTR text) {
    return SetWindowTextW(GetDlgItem(hDlg, id), text);
}

UINT GetDlgItemTextW(HWND hDlg, int id, LPWSTR buffer, int maxCount) {
    const HWND item = GetDlgItem(hDlg, id);
    if (!item) {
        if (buffer && maxCount > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(item, buffer, maxCount));
}

LRESULT SendDlgItemMessageW(HWND hDlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(GetDlgItem(hDlg, id), msg, wParam, lParam);
}

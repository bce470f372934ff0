// The controls: edit (one line, or the multi-line read-only log), static text, check box, and
// the soft-key bar.

#include <algorithm>

#include "host/api/kernel.h"
#include "host/ui/internal.h"

namespace kalvora::ui {

namespace {

bool Multiline(const Window& w) { return (w.style & ES_MULTILINE) != 0; }
bool ReadOnly(const Window& w) { return (w.style & ES_READONLY) != 0; }

// The anchor selStart may lie after the caret selEnd, so code that needs an ordered range takes it
// from SelMin and SelMax: anchor 8 and caret 3 give 3 to 8.
size_t SelMin(const EditState& e) { return std::min(e.selStart, e.selEnd); }
size_t SelMax(const EditState& e) { return std::max(e.selStart, e.selEnd); }

// Replaces the selected range and leaves an empty selection after the new text: 2 to 6 replaced by
// two characters puts the caret at 4. With nothing selected this inserts; with an empty `with` it
// deletes.
void ReplaceSelection(Window& w, std::u16string_view with) {
    EditState& e = *w.edit;
    const size_t from = SelMin(e);
    e.text.Replace(from, SelMax(e), with);
    e.selStart = e.selEnd = from + with.size();
    e.userScrolled = false;
    EditScrollToCaret(w);
    Invalidate();
}

// `max` counts the terminating zero: "hello" with room for 4 copies "hel", puts the zero at index
// 3 and returns 3. A `max` of 0 is refused first because max - 1 would wrap.
LRESULT CopyText(const std::u16string& text, WPARAM max, LPARAM buffer) {
    if (max == 0 || !buffer) return 0;
    auto* out = reinterpret_cast<LPWSTR>(buffer);
    const size_t n = std::min<size_t>(text.size(), max - 1);
    std::copy_n(text.data(), n, out);
    out[n] = 0;
    return static_cast<LRESULT>(n);
}

// Signed arithmetic lets the sum fall below zero before the clamp. With 20 lines and 5 rows the
// last allowed first line is 15, so a page down from 12 stops at 15; a text shorter than the
// control stays at 0. The caret does not move.
void ScrollLines(Window& w, long delta) {
    EditState& e = *w.edit;
    const long rows = std::max(VisibleRows(w), 1);
    const long maxFirst = std::max<long>(static_cast<long>(e.text.lines()) - rows, 0);
    const long first = std::clamp<long>(static_cast<long>(e.firstLine) + delta, 0, maxFirst);
    e.firstLine = static_cast<size_t>(first);
    e.userScrolled = true;
    Invalidate();
}

// Posting queues the command, so the parent's handler does not run inside the control's procedure.
void NotifyParent(Window& w, WORD code) {
    if (w.parent) PostMessageW(w.parent, WM_COMMAND, MAKEWPARAM(w.id, code), reinterpret_cast<LPARAM>(w.handle));
}

}  // namespace

int VisibleRows(const Window& w) { return std::max<int>((w.rect.bottom - w.rect.top) / kCellHeight, 0); }
int VisibleCols(const Window& w) { return std::max<int>((w.rect.right - w.rect.left) / kCellWidth, 0); }

void EditScrollToCaret(Window& w) {
    EditState& e = *w.edit;
    const size_t caretLine = e.text.LineOf(e.selEnd);
    if (Multiline(w)) {
        const size_t rows = static_cast<size_t>(std::max(VisibleRows(w), 1));
        if (caretLine < e.firstLine) e.firstLine = caretLine;
        if (caretLine >= e.firstLine + rows) e.firstLine = caretLine - rows + 1;
    }
    const size_t caretCol = e.selEnd - e.text.LineStart(caretLine);
    const size_t cols = static_cast<size_t>(std::max(VisibleCols(w), 1));
    if (caretCol < e.scrollX) e.scrollX = caretCol;
    // The caret needs a cell of its own after the last character: at column 10 of a 10-column view
    // the offset becomes 1.
    if (caretCol >= e.scrollX + cols) e.scrollX = caretCol - cols + 1;
}

LRESULT EditProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    EditState& e = *w.edit;
    switch (msg) {
    case WM_SETTEXT:
        e.text.Assign(lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
        e.selStart = e.selEnd = 0;
        e.firstLine = e.scrollX = 0;
        Invalidate();
        return TRUE;
    case WM_GETTEXT:
        return CopyText(e.text.text(), wParam, lParam);
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(e.text.size());
    case EM_GETSEL: {
        const DWORD lo = static_cast<DWORD>(SelMin(e)), hi = static_cast<DWORD>(SelMax(e));
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = lo;
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = hi;
        return MAKELONG(std::min<DWORD>(lo, 0xFFFF), std::min<DWORD>(hi, 0xFFFF));
    }
    case EM_SETSEL: {
        const long start = static_cast<long>(static_cast<int>(wParam));
        const long end = static_cast<long>(static_cast<int>(lParam));
        const size_t size = e.text.size();
        if (start < 0) {
            e.selStart = e.selEnd;  // -1: no selection, the caret stays
        } else {
            e.selStart = std::min(static_cast<size_t>(start), size);
            // The order of the two ends is kept, so 5 and 2 leave the anchor at 5 and the caret at
            // 2. A negative end stands for the end of the text, so 0 and -1 select everything.
            e.selEnd = end < 0 ? size : std::min(static_cast<size_t>(end), size);
        }
        Invalidate();
        return TRUE;
    }
    case EM_REPLACESEL: {
        std::u16string_view text = lParam ? std::u16string_view(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string_view();
        // Must be read before the replacement, which moves the selection. It holds only for an
        // empty selection at the end, so replacing a selected tail is not reported as an append.
        const bool atEnd = SelMin(e) == e.text.size();
        ReplaceSelection(w, text);
        // The read-only multi-line edit is the log: presenters that mirror it see each append.
        if (Multiline(w) && ReadOnly(w) && atEnd) {
            if (S().presenter) S().presenter->LogAppended(text);
            Refresh(false);
        }
        return 0;
    }
    case EM_SCROLLCARET:
        EditScrollToCaret(w);
        Invalidate();
        return TRUE;
    case EM_GETLINECOUNT:
        return static_cast<LRESULT>(e.text.lines());
    case EM_GETFIRSTVISIBLELINE:
        return static_cast<LRESULT>(e.firstLine);
    case EM_LIMITTEXT:
        return 0;
    case WM_CHAR: {
        if (ReadOnly(w)) return 0;
        const char16_t ch = static_cast<char16_t>(wParam);
        // Backspace is itself below 0x20, so it has to be taken before the filter for control
        // characters.
        if (ch == VK_BACK) return EditProc(w, WM_KEYDOWN, VK_BACK, 0);
        if (ch < 0x20 && !(ch == u'\r' && Multiline(w))) return 0;
        const char16_t one[2] = {ch, 0};
        ReplaceSelection(w, ch == u'\r' ? std::u16string_view(u"\r\n") : std::u16string_view(one, 1));
        return 0;
    }
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_BACK:
            if (ReadOnly(w)) return 0;
            if (SelMin(e) != SelMax(e)) {
                ReplaceSelection(w, u"");
            } else if (e.selEnd > 0) {
                size_t from = e.selEnd - 1;
                // A line break goes as one: in "ab\r\n" with the caret at 4, `from` is 3 and then
                // 2, so no lone CR stays behind.
                if (from > 0 && e.text.text()[from] == u'\n' && e.text.text()[from - 1] == u'\r') --from;
                e.selStart = from;
                ReplaceSelection(w, u"");
            }
            return 0;
        case VK_DELETE:
            if (ReadOnly(w)) return 0;
            // With nothing selected, the caret is stretched over the next character to make a
            // range to delete. At the end of the text the range stays empty and no text is
            // removed.
            if (SelMin(e) == SelMax(e) && e.selEnd < e.text.size()) e.selEnd = e.selEnd + 1;
            ReplaceSelection(w, u"");
            return 0;
        case VK_LEFT:
            e.selEnd = SelMin(e) != SelMax(e) ? SelMin(e) : (e.selEnd ? e.selEnd - 1 : 0);
            e.selStart = e.selEnd;
            EditScrollToCaret(w);
            Invalidate();
            return 0;
        case VK_RIGHT:
            e.selEnd = SelMin(e) != SelMax(e) ? SelMax(e) : std::min(e.selEnd + 1, e.text.size());
            e.selStart = e.selEnd;
            EditScrollToCaret(w);
            Invalidate();
            return 0;
        case VK_HOME:
        case VK_END:
            // These go to the ends of the whole text, not of the caret's line.
            e.selStart = e.selEnd = wParam == VK_HOME ? 0 : e.text.size();
            EditScrollToCaret(w);
            Invalidate();
            return 0;
        case VK_UP:
        case VK_DOWN:
            if (Multiline(w)) ScrollLines(w, wParam == VK_UP ? -1 : 1);
            return 0;
        case VK_PRIOR:
        case VK_NEXT:
            if (Multiline(w)) {
                const long page = std::max(VisibleRows(w), 1);
                ScrollLines(w, wParam == VK_PRIOR ? -page : page);
            }
            return 0;
        default:
            return 0;
        }
    case WM_SIZE:
        EditScrollToCaret(w);
        return 0;
    default:
        return DefWindowProcW(w.handle, msg, wParam, lParam);
    }
}

LRESULT StaticProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(w.handle, msg, wParam, lParam);
}

LRESULT ButtonProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    const DWORD type = w.style & 0x0F;
    switch (msg) {
    case BM_GETCHECK:
        return w.checked;
    case BM_SETCHECK:
        w.checked = static_cast<int>(wParam);
        Invalidate();
        return 0;
    case WM_KEYDOWN:
        if (wParam != VK_RETURN) return 0;
        [[fallthrough]];
    case WM_CHAR:
        if (msg == WM_CHAR && wParam != u' ') return 0;
        if (type == BS_AUTOCHECKBOX) {
            w.checked = !w.checked;
            Invalidate();
        }
        NotifyParent(w, 0 /* BN_CLICKED */);
        return 0;
    default:
        return DefWindowProcW(w.handle, msg, wParam, lParam);
    }
}

LRESULT MenuBarProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case SHCMBM_OVERRIDEKEY: {
        if (wParam != VK_TBACK || !w.softKeys) return FALSE;
        const DWORD mask = LOWORD(lParam), values = HIWORD(lParam);
        // Only the bits in the mask change, and the others keep their earlier setting: with 1
        // stored, a mask of 2 and a value of 2 give 3. Value bits outside the mask are ignored.
        w.softKeys->backOverride = (w.softKeys->backOverride & ~mask) | (values & mask);
        return TRUE;
    }
    default:
        return DefWindowProcW(w.handle, msg, wParam, lParam);
    }
}

}  // namespace kalvora::ui

using namespace kalvora::ui;

// The resources are loaded and parsed before the existing bar is destroyed, so the failures below
// leave the parent with the bar it had; each sets the last error.
BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
    if (!info || info->cbSize < sizeof(SHMENUBARINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Window* parent = Find(info->hwndParent);
    if (!parent) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Gives a null pointer for a resource that is absent or cannot be loaded, so callers test the
    // pointer, not the size.
    auto load = [&](UINT id, LPCWSTR type) -> std::pair<const void*, DWORD> {
        HRSRC res = FindResourceW(info->hInstRes, MAKEINTRESOURCEW(id), type);
        if (!res) return {nullptr, 0};
        HGLOBAL data = LoadResource(info->hInstRes, res);
        return {data ? LockResource(data) : nullptr, SizeofResource(info->hInstRes, res)};
    };
    auto [barData, barSize] = load(info->nToolBarId, RT_RCDATA);
    if (!barData) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return FALSE;
    }
    auto bar = kalvora::resources::ParseSoftKeyBar(barData, barSize);
    if (!bar) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    auto state = std::make_unique<SoftKeyBarState>();
    state->bar = *bar;
    // The menu is optional: when it is absent or does not parse, the bar is still made, with the
    // default menu value.
    if (auto [menuData, menuSize] = load(bar->menuId, RT_MENU); menuData) {
        if (auto menu = kalvora::resources::ParseMenu(menuData, menuSize)) state->menu = *menu;
    }
    for (const auto& button : bar->buttons) {
        // Zeroed for each button, so a string that cannot be loaded gives an empty label, and the
        // labels keep the order and number of the buttons.
        WCHAR label[64] = {};
        LoadStringW(info->hInstRes, button.labelStringId, label, 64);
        state->labels.emplace_back(label);
    }
    const HWND parentHandle = info->hwndParent;
    if (parent->menuBar) DestroyWindow(parent->menuBar);
    auto w = std::make_unique<Window>();
    w->handle = reinterpret_cast<HWND>(S().nextHandle += 4);
    w->kind = Kind::MenuBar;
    w->className = u"menu_worker";
    w->parent = parentHandle;
    w->visible = true;
    w->softKeys = std::move(state);
    const HWND handle = w->handle;
    S().windows.emplace(reinterpret_cast<uintptr_t>(handle), std::move(w));
    // `parent` was found before DestroyWindow and the insertion, so the handle is looked up again
    // instead of relying on that pointer still being good.
    if (Window* p = Find(parentHandle)) p->menuBar = handle;
    info->hwndMB = handle;
    Invalidate();
    return TRUE;
}

HWND SHFindMenuBar(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->menuBar : nullptr;
}

void SHSendBackToFocusWindow(UINT msg, WPARAM, LPARAM lParam) {
    // The Back key as the focused control's own: an edit box deletes before its caret.
    if (msg != WM_HOTKEY || HIWORD(lParam) != VK_TBACK) return;
    const HWND focus = GetFocus();
    if (!focus) return;
    // The low word carries the modifiers, where MOD_KEYUP marks a release. The edit acts on the
    // key-down alone, so a press and its release delete once.
    const UINT keyMsg = (LOWORD(lParam) & MOD_KEYUP) ? WM_KEYUP : WM_KEYDOWN;
    SendMessageW(focus, keyMsg, VK_BACK, 0);
}

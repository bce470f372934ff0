// The edit control: one line (caret, typing, Back deletes before the caret), or the multi-line
// read-only log (appends at the end, a line index so that drawing is O(visible lines), the user
// scrolls it). The text and its line index are EditText's.

#include <algorithm>

#include "host/api/kernel.h"
#include "host/resources/templates.h"
#include "host/screen/canvas.h"
#include "host/ui/edit_text.h"
#include "host/ui/internal.h"
#include "host/ui/window_class.h"

namespace kalvora::ui {

namespace {

using screen::Canvas;
using screen::Style;

// Made in WM_CREATE and kept as the window's data. The selection ends are offsets into the whole
// text and may be in either order; when they are equal, nothing is selected.
struct EditState final : ClassData {
    EditText text;
    size_t selStart = 0;   // anchor
    size_t selEnd = 0;     // caret
    size_t firstLine = 0;  // multi-line: first visible line
    size_t scrollX = 0;    // first visible column
    bool userScrolled = false;
};

bool Multiline(const Window& w) {
    return (w.style & ES_MULTILINE) != 0;
}
bool ReadOnly(const Window& w) {
    return (w.style & ES_READONLY) != 0;
}

size_t SelMin(const EditState& e) {
    return std::min(e.selStart, e.selEnd);
}
size_t SelMax(const EditState& e) {
    return std::max(e.selStart, e.selEnd);
}

// Visible rows and columns, from the control's rectangle.
int VisibleRows(const Window& w) {
    return std::max<int>((w.rect.bottom - w.rect.top) / kCellHeight, 0);
}
int VisibleCols(const Window& w) {
    return std::max<int>((w.rect.right - w.rect.left) / kCellWidth, 0);
}

// Scrolls the least that shows the caret.
void ScrollToCaret(const Window& w, EditState& e) {
    const size_t caretLine = e.text.LineOf(e.selEnd);
    if (Multiline(w)) {
        const size_t rows = static_cast<size_t>(std::max(VisibleRows(w), 1));
        if (caretLine < e.firstLine) e.firstLine = caretLine;
        if (caretLine >= e.firstLine + rows) e.firstLine = caretLine - rows + 1;
    }
    const size_t caretCol = e.selEnd - e.text.LineStart(caretLine);
    // Taken as at least 1 even for a control narrower than a cell: with 0 the last line below
    // would put the offset one past the caret.
    const size_t cols = static_cast<size_t>(std::max(VisibleCols(w), 1));
    if (caretCol < e.scrollX) e.scrollX = caretCol;
    if (caretCol >= e.scrollX + cols) e.scrollX = caretCol - cols + 1;
}

// After a change of size: a wider control needs less horizontal offset to show the caret, and a
// taller one shows as many of the last lines as fit, rather than rows past the end.
void Refit(const Window& w, EditState& e) {
    const size_t caretLine = e.text.LineOf(e.selEnd);
    const size_t caretCol = e.selEnd - e.text.LineStart(caretLine);
    const size_t cols = static_cast<size_t>(std::max(VisibleCols(w), 1));
    // With the caret at column 25, a control widened from 10 to 20 columns drops its offset from
    // 16 to 6, the smallest that still shows the caret. A caret that fits without scrolling gives
    // 0.
    e.scrollX = std::min(e.scrollX, caretCol >= cols ? caretCol - cols + 1 : 0);
    if (Multiline(w)) {
        const size_t rows = static_cast<size_t>(std::max(VisibleRows(w), 1));
        const size_t lines = e.text.lines();
        e.firstLine = std::min(e.firstLine, lines > rows ? lines - rows : 0);
    }
    // The steps above only lower the offsets; this raises them when the control has shrunk, and
    // brings the caret back into view even if the user had scrolled away from it.
    ScrollToCaret(w, e);
}

void ReplaceSelection(const Window& w, EditState& e, std::u16string_view with) {
    const size_t from = SelMin(e);
    e.text.Replace(from, SelMax(e), with);
    e.selStart = e.selEnd = from + with.size();
    e.userScrolled = false;
    ScrollToCaret(w, e);
    InvalidateWindow(w);
}

// The selection is left alone, so the view may move away from the caret; the next edit or caret
// key calls ScrollToCaret and brings it back.
void ScrollLines(const Window& w, EditState& e, long delta) {
    const long rows = std::max(VisibleRows(w), 1);
    const long maxFirst = std::max<long>(static_cast<long>(e.text.lines()) - rows, 0);
    const long first = std::clamp<long>(static_cast<long>(e.firstLine) + delta, 0, maxFirst);
    e.firstLine = static_cast<size_t>(first);
    e.userScrolled = true;
    InvalidateWindow(w);
}

// Serves WM_KEYDOWN and also a backspace that arrives as WM_CHAR. A read-only edit ignores the
// deleting keys but still takes the moving and scrolling ones, which the log needs.
LRESULT KeyDown(const Window& w, EditState& e, WPARAM key) {
    switch (key) {
    case VK_BACK:
        if (ReadOnly(w)) return 0;
        if (SelMin(e) != SelMax(e)) {
            ReplaceSelection(w, e, u"");
        } else if (e.selEnd > 0) {
            size_t from = e.selEnd - 1;
            if (from > 0 && e.text.text()[from] == u'\n' && e.text.text()[from - 1] == u'\r') --from;
            e.selStart = from;
            ReplaceSelection(w, e, u"");
        }
        return 0;
    case VK_DELETE:
        if (ReadOnly(w)) return 0;
        if (SelMin(e) == SelMax(e) && e.selEnd < e.text.size()) e.selEnd = e.selEnd + 1;
        ReplaceSelection(w, e, u"");
        return 0;
    case VK_LEFT:
        // A selection collapses to its left end without a further step: 3 to 8 puts the caret at
        // 3. With none, the caret moves back one and stops at 0.
        e.selEnd = SelMin(e) != SelMax(e) ? SelMin(e) : (e.selEnd ? e.selEnd - 1 : 0);
        e.selStart = e.selEnd;
        ScrollToCaret(w, e);
        InvalidateWindow(w);
        return 0;
    case VK_RIGHT:
        e.selEnd = SelMin(e) != SelMax(e) ? SelMax(e) : std::min(e.selEnd + 1, e.text.size());
        e.selStart = e.selEnd;
        ScrollToCaret(w, e);
        InvalidateWindow(w);
        return 0;
    case VK_HOME:
    case VK_END: {
        // The caret's line: its start or its end (a one-line edit has just the one line).
        const size_t line = e.text.LineOf(e.selEnd);
        // LineStart is an offset into the whole text: for a 4-character line that starts at 10,
        // Home gives 10 and End gives 14.
        e.selStart = e.selEnd = e.text.LineStart(line) + (key == VK_HOME ? 0 : e.text.Line(line).size());
        ScrollToCaret(w, e);
        InvalidateWindow(w);
        return 0;
    }
    case VK_UP:
    case VK_DOWN:
        if (Multiline(w)) ScrollLines(w, e, key == VK_UP ? -1 : 1);
        return 0;
    case VK_PRIOR:
    case VK_NEXT:
        if (Multiline(w)) {
            const long page = std::max(VisibleRows(w), 1);
            ScrollLines(w, e, key == VK_PRIOR ? -page : page);
        }
        return 0;
    default: return 0;
    }
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (msg == WM_CREATE) {
        auto state = std::make_unique<EditState>();
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (cs && cs->lpszName) state->text.Assign(cs->lpszName);
        w->data = std::move(state);
        return 0;
    }
    EditState* state = w->Data<EditState>();
    // Messages that arrive before WM_CREATE has made the state get the default handling.
    if (!state) return DefWindowProcW(hwnd, msg, wParam, lParam);
    EditState& e = *state;
    switch (msg) {
    case WM_SETTEXT:
        e.text.Assign(lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
        e.selStart = e.selEnd = 0;
        e.firstLine = e.scrollX = 0;
        InvalidateWindow(*w);
        return TRUE;
    case WM_GETTEXT: {
        if (wParam == 0 || !lParam) return 0;
        // The text lives here, not in the window record; the copy is the default one's.
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        // One place is kept for the terminating zero; a wParam of 0 was refused above, so the
        // subtraction cannot wrap.
        const size_t n = std::min<size_t>(e.text.size(), wParam - 1);
        std::copy_n(e.text.text().data(), n, out);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(e.text.size());
    // Tells the asker which input the control wants for itself: the multi-line edit claims the
    // arrows, which scroll it, while the one-line edit announces that it takes EM_SETSEL.
    case kWmGetDlgCode: return Multiline(*w) ? kDlgcWantArrows | kDlgcWantChars : kDlgcHasSetSel | kDlgcWantChars;
    case EM_GETSEL: {
        const DWORD lo = static_cast<DWORD>(SelMin(e)), hi = static_cast<DWORD>(SelMax(e));
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = lo;
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = hi;
        // The return value has 16 bits for each end, so larger offsets are capped at 65535 there;
        // the pointers receive them in full.
        return MAKELONG(std::min<DWORD>(lo, 0xFFFF), std::min<DWORD>(hi, 0xFFFF));
    }
    case EM_SETSEL: {
        // Narrowing to int first makes an all-ones 32-bit value read as -1, even where the
        // parameter is wider.
        const long start = static_cast<long>(static_cast<int>(wParam));
        const long end = static_cast<long>(static_cast<int>(lParam));
        const size_t size = e.text.size();
        if (start < 0) {
            e.selStart = e.selEnd;  // -1: no selection, the caret stays
        } else {
            e.selStart = std::min(static_cast<size_t>(start), size);
            e.selEnd = end < 0 ? size : std::min(static_cast<size_t>(end), size);
        }
        InvalidateWindow(*w);
        return TRUE;
    }
    case EM_REPLACESEL: {
        std::u16string_view text =
            lParam ? std::u16string_view(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string_view();
        // Read first: afterwards the caret would stand at the end even when a selected tail had
        // been replaced.
        const bool atEnd = SelMin(e) == e.text.size();
        ReplaceSelection(*w, e, text);
        // The read-only multi-line edit is the log: presenters that mirror it see each append.
        if (Multiline(*w) && ReadOnly(*w) && atEnd) {
            if (S().presenter) S().presenter->LogAppended(text);
            Refresh(false);
        }
        return 0;
    }
    case EM_SCROLLCARET:
        ScrollToCaret(*w, e);
        InvalidateWindow(*w);
        return TRUE;
    case EM_GETLINECOUNT: return static_cast<LRESULT>(e.text.lines());
    case EM_GETFIRSTVISIBLELINE: return static_cast<LRESULT>(e.firstLine);
    case EM_LIMITTEXT: return 0;
    case WM_CHAR: {
        if (ReadOnly(*w)) return 0;
        const char16_t ch = static_cast<char16_t>(wParam);
        if (ch == VK_BACK) return KeyDown(*w, e, VK_BACK);
        // Tab, Escape and a lone line feed are dropped, and in a one-line edit Enter too, so
        // typing cannot put a break there.
        if (ch < 0x20 && !(ch == u'\r' && Multiline(*w))) return 0;
        const char16_t one[2] = {ch, 0};
        ReplaceSelection(*w, e, ch == u'\r' ? std::u16string_view(u"\r\n") : std::u16string_view(one, 1));
        return 0;
    }
    case WM_KEYDOWN: return KeyDown(*w, e, wParam);
    case WM_SIZE: Refit(*w, e); return 0;
    // The high word is signed and positive for a turn away from the user, hence the minus.
    // Multiplying before dividing lets a third of a notch still move one line.
    case kWmMouseWheel:
        // Three lines a notch, as the platform scrolls by default.
        if (Multiline(*w)) ScrollLines(*w, e, -3L * static_cast<int16_t>(HIWORD(wParam)) / kWheelDelta);
        return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

void DrawLog(Canvas& c, const Window& w, const EditState& e, const DrawArea& a) {
    // The control's rectangle is in pixels and the canvas in cells, so it is divided before the
    // origin is added.
    const int x = a.originX + w.rect.left / kCellWidth, y = a.originY + w.rect.top / kCellHeight;
    const int rows = VisibleRows(w), cols = VisibleCols(w);
    for (int row = 0; row < rows; ++row) {
        const size_t line = e.firstLine + static_cast<size_t>(row);
        if (line >= e.text.lines()) break;
        std::u16string_view text = e.text.Line(line);
        // A line that ends left of the view leaves its row blank, but the loop goes on, since a
        // longer line below may still show. The test also keeps substr within the text.
        if (e.scrollX >= text.size()) continue;
        c.Text(x, y + row, text.substr(e.scrollX), Style::Normal, cols);
    }
}

void DrawField(Canvas& c, const EditState& e, const DrawArea& a) {
    const int row = a.middle;
    c.Fill(a.x, row, a.width, 1, U' ', Style::Field);
    const std::u16string& text = e.text.text();
    const size_t lo = SelMin(e), hi = SelMax(e);
    for (int col = 0; col < a.width; ++col) {
        const size_t i = e.scrollX + static_cast<size_t>(col);
        if (i >= text.size()) break;
        const bool selected = a.focused && i >= lo && i < hi;
        char16_t ch = text[i];
        // A control character takes one blank cell, so columns keep matching text offsets and the
        // caret lands where it should.
        c.Put(a.x + col, row, ch < 0x20 ? U' ' : static_cast<char32_t>(ch), selected ? Style::Selected : Style::Field);
    }
    if (a.focused) {
        // EM_SETSEL does not scroll, so the caret may lie left of the view: at 3 with an offset of
        // 5 this gives -2 and no caret is set. An unsigned difference would wrap.
        const long col = static_cast<long>(e.selEnd) - static_cast<long>(e.scrollX);
        if (col >= 0 && col < a.width) c.caret = screen::Point{a.x + static_cast<int>(col), row};
    }
}

void DrawEdit(Canvas& c, const Window& w, const DrawArea& a) {
    const EditState* e = w.Data<EditState>();
    if (!e) return;
    if (Multiline(w))
        DrawLog(c, w, *e, a);
    else
        DrawField(c, *e, a);
}

// A dialog template item that gives its class as an atom is looked up by that number and then
// created under the class's name.
const BuiltinClass kEditClass{
    WindowClass{.name = u"EDIT", .proc = EditProc, .draw = DrawEdit, .atom = resources::kClassEdit}};

}  // namespace

}  // namespace kalvora::ui

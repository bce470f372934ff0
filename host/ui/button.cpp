// The button control, as the dialogs use it: the automatic check box (Enter or space toggles
// it and tells the parent).

#include "host/resources/templates.h"
#include "host/screen/canvas.h"
#include "host/ui/internal.h"
#include "host/ui/window_class.h"

namespace kalvora::ui {

namespace {

struct ButtonState final : ClassData {
    // Zero is unchecked, anything else checked; BM_SETCHECK stores the caller's value as it comes.
    int checked = 0;
};

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (msg == WM_CREATE) {
        w->data = std::make_unique<ButtonState>();
        return 0;
    }
    // Without the state that WM_CREATE makes, every message falls to the default procedure.
    ButtonState* b = w->Data<ButtonState>();
    if (!b) return DefWindowProcW(hwnd, msg, wParam, lParam);
    const DWORD type = w->style & 0x0F;
    switch (msg) {
    case BM_GETCHECK: return b->checked;
    case BM_SETCHECK:
        b->checked = static_cast<int>(wParam);
        InvalidateWindow(*w);
        return 0;
    case WM_KEYDOWN:
        // Enter counts as a key-down and space as a character, so a key press that yields both
        // messages toggles the box once.
        if (wParam != VK_RETURN) return 0;
        [[fallthrough]];
    case WM_CHAR:
        if (msg == WM_CHAR && wParam != u' ') return 0;
        if (type == BS_AUTOCHECKBOX) {
            b->checked = !b->checked;
            InvalidateWindow(*w);
        }
        // Posted, so the parent handles the click after this returns and finds the new check value
        // already set.
        if (w->parent)
            PostMessageW(w->parent, WM_COMMAND, MAKEWPARAM(w->id, 0 /* BN_CLICKED */), reinterpret_cast<LPARAM>(hwnd));
        return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// The box takes four cells, so the label starts at +4 with the remaining width: of 20 cells it
// gets 16, of 3 cells none. Only the box shows the focus.
void DrawButton(screen::Canvas& c, const Window& w, const DrawArea& a) {
    const ButtonState* b = w.Data<ButtonState>();
    const std::u16string box = b && b->checked ? u"[x] " : u"[ ] ";
    c.Text(a.x, a.middle, box, a.focused ? screen::Style::Selected : screen::Style::Normal, a.width);
    c.Text(a.x + 4, a.middle, w.text, screen::Style::Normal, std::max(a.width - 4, 0));
}

const BuiltinClass kButtonClass{
    WindowClass{.name = u"BUTTON", .proc = ButtonProc, .draw = DrawButton, .atom = resources::kClassButton}};

}  // namespace

}  // namespace kalvora::ui

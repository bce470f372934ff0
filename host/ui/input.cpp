// Input from the presenter turned into messages: soft keys and their popups, the Back key, focus
// moves between tab stops, keys and characters for the focused control, clicks and the wheel,
// resize, close.

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/kernel/notice.h"
#include "host/kernel/utf.h"
#include "host/kernel/visible.h"
#include "host/ui/internal.h"
#include "host/ui/popup.h"
#include "host/ui/softkeys.h"
#include "host/ui/window_class.h"

namespace kalvora::ui {

namespace {

using screen::Input;
using screen::Key;

Window* FocusIn(const Window& dialog) {
    Window* f = Find(S().focus);
    return f && f->parent == dialog.handle ? f : nullptr;
}

void PostCommand(HWND to, WORD id, HWND from) {
    PostMessageW(to, WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(from));
}

// The cells of the open popup, for a frame that draws it, or what it covered, again.
void InvalidatePopup() {
    const auto& popup = S().popup;
    const Window* bar = popup ? Find(popup->bar) : nullptr;
    if (!bar) return MarkDirty();
    const PopupBox box = PopupGeometry(*bar, popup->button);
    InvalidateCells(box.x, box.y, box.width, box.height);
}

void ClosePopup() {
    InvalidatePopup();
    S().popup.reset();
}

void ChooseFromPopup(int index) {
    auto& popup = S().popup;
    if (!popup) return;
    Window* bar = Find(popup->bar);
    const int button = popup->button;
    ClosePopup();
    if (!bar) return;
    const auto& items = PopupItems(*bar, button);
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    PostCommand(bar->owner, items[static_cast<size_t>(index)].id, bar->handle);
}

void PressSoftKey(Window& dialog, int button) {
    Window* bar = BarOf(dialog);
    if (!bar) return;
    const auto& buttons = SoftKeysOf(*bar)->bar.buttons;
    if (button >= static_cast<int>(buttons.size())) return;
    const auto& b = buttons[static_cast<size_t>(button)];
    if (b.style & TBSTYLE_DROPDOWN) {
        if (!PopupItems(*bar, button).empty()) {
            S().popup = Popup{bar->handle, button, 0};
            InvalidatePopup();
        }
        return;
    }
    PostCommand(dialog.handle, b.command, bar->handle);
}

const HotKey* HotKeyFor(HWND hwnd, UINT vk, bool keyUp) {
    for (const HotKey& k : S().hotKeys)
        if (k.hwnd == hwnd && k.vk == vk && ((k.modifiers & MOD_KEYUP) != 0) == keyUp) return &k;
    return nullptr;
}

void BackKey(Window& dialog) {
    Window* bar = BarOf(dialog);
    const DWORD flags = bar ? SoftKeysOf(*bar)->backOverride : 0;
    if (flags & SHMBOF_NOTIFY) {
        // Reported to the bar's owner as a hot key: the press, and the release when a MOD_KEYUP
        // hot key for Back is registered.
        const HWND owner = dialog.handle;
        const HotKey* down = HotKeyFor(owner, VK_TBACK, false);
        PostMessageW(owner, WM_HOTKEY, down ? static_cast<WPARAM>(down->id) : 0, MAKELPARAM(0, VK_TBACK));
        if (const HotKey* up = HotKeyFor(owner, VK_TBACK, true))
            PostMessageW(owner, WM_HOTKEY, static_cast<WPARAM>(up->id), MAKELPARAM(up->modifiers, VK_TBACK));
    }
    if (flags & SHMBOF_NODEFAULT) return;
    // The default: Back closes a dialog, and does nothing on the main screen.
    if (dialog.handle != S().dialogs.front()) PostMessageW(dialog.handle, WM_CLOSE, 0, 0);
}

void MoveFocus(Window& dialog, bool forward) {
    const Window* focus = FocusIn(dialog);
    const HWND target = NextTabStop(dialog, focus ? focus->handle : nullptr, forward);
    if (!target) return;
    SetFocus(target);
    // As dialog navigation does: a control that selects its text on focus has it all selected.
    if (SendMessageW(target, kWmGetDlgCode, 0, 0) & kDlgcHasSetSel) SendMessageW(target, EM_SETSEL, 0, -1);
}

UINT VirtualKey(Key key) {
    switch (key) {
    case Key::Left: return VK_LEFT;
    case Key::Right: return VK_RIGHT;
    case Key::Up: return VK_UP;
    case Key::Down: return VK_DOWN;
    case Key::PageUp: return VK_PRIOR;
    case Key::PageDown: return VK_NEXT;
    case Key::Home: return VK_HOME;
    case Key::End: return VK_END;
    case Key::Action: return VK_RETURN;
    default: return 0;
    }
}

void PopupKey(const Input& in) {
    auto& popup = *S().popup;
    Window* bar = Find(popup.bar);
    const int count = bar ? static_cast<int>(PopupItems(*bar, popup.button).size()) : 0;
    switch (in.key) {
    case Key::Up:
        if (count) popup.selected = (popup.selected + count - 1) % count;
        InvalidatePopup();
        break;
    case Key::Down:
        if (count) popup.selected = (popup.selected + 1) % count;
        InvalidatePopup();
        break;
    case Key::Action: ChooseFromPopup(popup.selected); break;
    case Key::Char:
        if (in.ch >= U'1' && in.ch <= U'9') ChooseFromPopup(static_cast<int>(in.ch - U'1'));
        break;
    case Key::SoftLeft:
    case Key::SoftRight: {
        const int pressed = in.key == Key::SoftLeft ? 0 : 1;
        const bool same = pressed == popup.button;
        ClosePopup();
        if (!same)
            if (Window* fg = Foreground()) PressSoftKey(*fg, pressed);
        break;
    }
    case Key::Back:
    case Key::Escape: ClosePopup(); break;
    default: break;
    }
}

void KeyPress(const Input& in) {
    Window* fg = Foreground();
    if (!fg) return;
    if (S().popup) {
        PopupKey(in);
        return;
    }
    Window* focus = FocusIn(*fg);
    switch (in.key) {
    case Key::SoftLeft: PressSoftKey(*fg, 0); return;
    case Key::SoftRight: PressSoftKey(*fg, 1); return;
    case Key::Back: BackKey(*fg); return;
    case Key::Escape:
        // Esc never reaches a field as Back (which deletes there): where Back goes to the
        // fields, Esc is the right soft key (Cancel); elsewhere it is Back.
        if (BackGoesToFields(*fg))
            PressSoftKey(*fg, 1);
        else
            BackKey(*fg);
        return;
    case Key::Tab:
    case Key::BackTab: MoveFocus(*fg, in.key == Key::Tab); return;
    case Key::Up:
    case Key::Down:
        // A control that wants the arrows (the log scrolls) keeps them; elsewhere they walk the
        // tab stops.
        if (focus && (SendMessageW(focus->handle, kWmGetDlgCode, 0, 0) & kDlgcWantArrows)) break;
        MoveFocus(*fg, in.key == Key::Down);
        return;
    case Key::Char:
        if (focus) SendMessageW(focus->handle, WM_CHAR, static_cast<WPARAM>(in.ch < 0x10000 ? in.ch : 0xFFFD), 0);
        return;
    default: break;
    }
    if (!focus) return;
    const UINT vk = VirtualKey(in.key);
    if (!vk) return;
    SendMessageW(focus->handle, WM_KEYDOWN, vk, 0);
    if (Find(focus->handle)) SendMessageW(focus->handle, WM_KEYUP, vk, 0);
}

void Click(const Input& in) {
    State& s = S();
    if (s.popup) {
        Window* bar = Find(s.popup->bar);
        if (bar) {
            const PopupBox box = PopupGeometry(*bar, s.popup->button);
            if (in.x >= box.x && in.x < box.x + box.width && in.y > box.y && in.y < box.y + box.height - 1) {
                ChooseFromPopup(in.y - box.y - 1);
                return;
            }
        }
        ClosePopup();
        return;
    }
    if (in.y == s.screenRows - 1) {
        const Input key = screen::MakeKey(in.x < s.screenCols / 2 ? Key::SoftLeft : Key::SoftRight);
        KeyPress(key);
    }
}

// The wheel scrolls the control under the pointer, or else the focused one; controls that do
// not scroll ignore it.
void Wheel(const Input& in) {
    Window* fg = Foreground();
    if (!fg || S().popup) return;
    const int px = in.x * kCellWidth + kCellWidth / 2, py = in.y * kCellHeight + kCellHeight / 2;
    const int ox = fg->rect.left + fg->border * kCellWidth, oy = fg->rect.top + fg->border * kCellHeight;
    HWND target = nullptr;
    for (HWND h : fg->children)
        if (Window* c = Find(h); c && c->visible && px - ox >= c->rect.left && px - ox < c->rect.right &&
                                 py - oy >= c->rect.top && py - oy < c->rect.bottom)
            target = h;
    if (!target)
        if (Window* focus = FocusIn(*fg)) target = focus->handle;
    if (!target) return;
    const auto notches = static_cast<WORD>(static_cast<int16_t>(-in.delta * kWheelDelta));
    SendMessageW(target, kWmMouseWheel, MAKEWPARAM(0, notches), MAKELPARAM(in.x, in.y));
}

bool ChooseMenu(std::u16string_view text) {
    Window* fg = Foreground();
    Window* bar = fg ? BarOf(*fg) : nullptr;
    if (!bar) return false;
    const int buttons = static_cast<int>(SoftKeysOf(*bar)->bar.buttons.size());
    for (int b = 0; b < buttons; ++b) {  // the left soft key's menu first
        for (const auto& item : PopupItems(*bar, b)) {
            if (item.text != text) continue;
            ClosePopup();
            PostCommand(fg->handle, item.id, bar->handle);
            return true;
        }
    }
    return false;
}

}  // namespace

void ApplyScreenSize(int cols, int rows) {
    State& s = S();
    s.screenCols = std::max(cols, 1);
    s.screenRows = std::max(rows, 3);
    s.popup.reset();
    Relayout();
}

bool HoldForMainDialog(const Input& in) {
    State& s = S();
    if (!in.forMainDialog || s.dialogs.size() < 2) {
        s.closeAsked.clear();
        return false;
    }
    std::vector<HWND> above(s.dialogs.begin() + 1, s.dialogs.end());
    if (above == s.closeAsked) return false;
    s.popup.reset();
    for (auto it = above.rbegin(); it != above.rend(); ++it)
        PostMessageW(*it, WM_CLOSE, 0, 0);
    s.closeAsked = std::move(above);
    Invalidate();
    return true;
}

void DeliverInput(const Input& in) {
    State& s = S();
    switch (in.kind) {
    case Input::Kind::Key: KeyPress(in); break;
    case Input::Kind::Click: Click(in); break;
    case Input::Kind::Wheel: Wheel(in); break;
    case Input::Kind::Resize: ApplyScreenSize(in.x, in.y); break;
    case Input::Kind::Close: {
        // Topmost first: each open dialog is asked to close, then the main dialog.
        s.closeTaken = true;
        s.popup.reset();
        const auto dialogs = s.dialogs;
        for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
            PostMessageW(*it, WM_CLOSE, 0, 0);
        if (dialogs.empty()) {
            for (const Window& w : s.windows)
                if (!w.parent && w.cls->program) PostMessageW(w.handle, WM_CLOSE, 0, 0);
            if (s.queue.empty()) PostQuitMessage(0);
        }
        break;
    }
    case Input::Kind::Command:
        if (!s.dialogs.empty()) PostMessageW(s.dialogs.front(), WM_COMMAND, static_cast<WPARAM>(in.command), 0);
        break;
    case Input::Kind::Menu:
        if (!ChooseMenu(in.text)) {
            s.lastInputFailed = true;
            // Said in the status row at once, and on stderr (after the terminal is given back).
            notice::Warn("no menu item '" + kernel::Quoted(kernel::ToUtf8(in.text)) + "' on the screen");
        }
        break;
    case Input::Kind::Dump: break;
    }
    // Keys, clicks and the wheel mark what they change themselves; a frame follows each input.
    if (in.kind == Input::Kind::Key || in.kind == Input::Kind::Click || in.kind == Input::Kind::Wheel ||
        in.kind == Input::Kind::Dump)
        MarkDirty();
    else
        Invalidate();
}

}  // namespace kalvora::ui

// Windows and classes: creation and destruction, geometry, text, focus, lookup across
// processes, and message dispatch through the window's class.
//
// Handles are keys into the window table, never pointers: a message posted to a window that has
// gone is dropped, and code that may have run a window procedure looks its window up again.

#include <algorithm>
#include <deque>

#include "host/api/kernel.h"
#include "host/kernel/published.h"
#include "host/kernel/trace.h"
#include "host/kernel/utf.h"
#include "host/ui/internal.h"
#include "host/ui/ui.h"
#include "host/ui/window_class.h"

namespace kalvora::ui {

namespace {

using kernel::ToUtf8;

// Only a to z move, by 32: 0x62 (b) becomes 0x42 (B). Accented and non-Latin letters stay as they
// are, so they compare exactly.
char16_t FoldCase(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// Class names compare without regard to ASCII case, as the platform's do.
bool SameClass(std::u16string_view a, std::u16string_view b) {
    // The sizes must match first: this form of std::equal reads as many units from b as a has, and
    // would run past the end of a shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

// A handful of classes each, searched in order: a flat list is the cheapest lookup for so few,
// and a deque keeps every class where it is while more are added (windows point at theirs).
// Built-in classes live as long as the process (they register while it starts); the program's
// are the state's, forgotten by Reset().
using ClassList = std::deque<WindowClass>;
// A static inside a function is built on first use, so a control's static BuiltinClass object can
// register whatever order the files are initialised in.
ClassList& Builtins() {
    static ClassList classes;
    return classes;
}

WindowClass* FindIn(ClassList& classes, std::u16string_view name) {
    for (WindowClass& cls : classes)
        if (SameClass(cls.name, name)) return &cls;
    return nullptr;
}

// Another process's top-level window, seen here: it answers no message of its own.
LRESULT CALLBACK StandInProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}
const BuiltinClass kStandIn{WindowClass{.name = u"#StandIn", .proc = StandInProc, .standIn = true}};

}  // namespace

// A name registered twice overwrites the earlier record in place instead of adding a second one,
// so pointers already held to that class stay good and see the new contents.
BuiltinClass::BuiltinClass(WindowClass cls) {
    if (WindowClass* same = FindIn(Builtins(), cls.name)) {
        *same = std::move(cls);
        cls_ = same;
    } else {
        cls_ = &Builtins().emplace_back(std::move(cls));
    }
}

const WindowClass* FindClass(std::u16string_view name) {
    if (const WindowClass* cls = FindIn(Builtins(), name)) return cls;
    // Each program class is held through its own pointer, so the address handed out here survives
    // growth of the list.
    for (const auto& cls : S().programClasses)
        if (SameClass(cls->name, name)) return cls.get();
    return nullptr;
}

const WindowClass* FindClassAtom(WORD atom) {
    // Classes without a template atom hold 0. The test for it keeps a request for atom 0 from
    // matching the first of them.
    for (const WindowClass& cls : Builtins())
        if (cls.atom != 0 && cls.atom == atom) return &cls;
    return nullptr;
}

State* g_state = nullptr;

State& MakeState() {
    static State state;
    g_state = &state;
    return state;
}

// Takes the most recently freed slot, or grows the table. The generation goes up on every use of a
// slot and forms the upper part of the handle, the index the lower. A window that reuses index 3
// therefore gets a different handle from the one before it, and the old handle no longer matches
// the slot.
Window& WindowTable::Add(std::unique_ptr<Window> w) {
    size_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = slots_.size();
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    ++slot.generation;
    slot.handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(slot.generation << (kLowBits + kSlotBits)) |
                                         (static_cast<uintptr_t>(index) << kLowBits));
    w->handle = slot.handle;
    slot.window = std::move(w);
    return *slot.window;
}

// The local pointer is released last, on return, when the slot is already cleared and on the free
// list. A handle that is not in the table is ignored, so erasing twice does no harm.
void WindowTable::Erase(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return;
    const size_t index = (reinterpret_cast<uintptr_t>(hwnd) >> kLowBits) & kSlotMask;
    // Out of the table first: whatever the window's destruction runs finds it gone.
    const std::unique_ptr<Window> gone = std::move(slots_[index].window);
    slots_[index].handle = nullptr;
    free_.push_back(index);
}

// Windows go one by one and the slots themselves stay, with their generations. Handles from before
// the clearing therefore do not come back to life when the slots are filled again.
void WindowTable::Clear() {
    for (size_t index = 0; index < slots_.size(); ++index)
        if (slots_[index].window) Erase(slots_[index].handle);
}

// Makes the record only: no message is sent and nothing is published, which is left to the caller.
// The window keeps a pointer to `cls`, so the class must outlive it. Its procedure is copied into
// the window, and SendMessageW calls that copy.
Window& AddWindow(const WindowClass& cls, std::u16string className, std::u16string text, DWORD style, HWND parent) {
    auto w = std::make_unique<Window>();
    w->cls = &cls;
    w->wndProc = cls.proc;
    w->className = std::move(className);
    w->text = std::move(text);
    w->style = style;
    w->parent = parent;
    w->visible = (style & WS_VISIBLE) != 0;
    Window& ref = S().windows.Add(std::move(w));
    if (Window* p = Find(parent)) p->children.push_back(ref.handle);
    return ref;
}

// The top row of cells is left out: on a screen of 25 rows the area starts one cell down and is 24
// rows high.
RECT WorkArea() {
    const State& s = S();
    return RECT{0, kCellHeight, s.screenCols * kCellWidth, s.screenRows * kCellHeight};
}

// Asks through messages, so a control that keeps its text outside the window record answers for
// itself. For 5 characters the buffer holds 6, the terminator included, and is cut back to 5. The
// smaller of the two answers counts, so a procedure that reports more than it was given room for
// cannot lengthen the result.
std::u16string EditTextOf(HWND hwnd) {
    if (!Find(hwnd)) return {};
    const auto length = static_cast<size_t>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
    std::u16string text(length + 1, u'\0');
    const auto n =
        static_cast<size_t>(SendMessageW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data())));
    text.resize(std::min(n, length));
    return text;
}

}  // namespace kalvora::ui

using namespace kalvora::ui;

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The search covers built-in classes too and ignores ASCII case, so a program can neither
    // replace a control's class nor register a name that differs only in case.
    if (FindClass(wc->lpszClassName)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto& classes = S().programClasses;
    classes.push_back(std::make_unique<WindowClass>(
        WindowClass{.name = wc->lpszClassName, .proc = wc->lpfnWndProc, .style = wc->style, .program = true}));
    // The first class gives 0xC001, the next 0xC002. The number only signals success: it is not
    // stored, and CreateWindowExW accepts classes by name alone.
    return static_cast<ATOM>(0xC000 + classes.size());
}

// Checks everything before the window is added, so a refused call leaves nothing behind. After
// that the order matters: record, publication, WM_CREATE, then a fresh lookup, because the
// procedure may have destroyed the window.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    if (!className || IS_INTRESOURCE(className)) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return nullptr;
    }
    if (parent && !Find(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const WindowClass* cls = FindClass(className);
    if (!cls || cls->standIn) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return nullptr;
    }
    const RECT work = WorkArea();
    // Each of the four values is defaulted by itself. A default width is that of the whole work
    // area whatever x is, so a window with its own x can reach past the right edge.
    if (x == CW_USEDEFAULT) x = work.left;
    if (y == CW_USEDEFAULT) y = work.top;
    if (width == CW_USEDEFAULT) width = work.right - work.left;
    if (height == CW_USEDEFAULT) height = work.bottom - work.top;

    Window& w = AddWindow(*cls, className, title ? std::u16string(title) : std::u16string(), style, parent);
    w.exStyle = exStyle;
    w.rect = RECT{x, y, x + width, y + height};
    // For a child the menu argument carries the control's number. A top-level window gets it only
    // through the creation record below.
    if (parent) w.id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
    // From WM_CREATE on, the reference `w` may dangle, so only the handle is used. The watch below
    // captures the handle for the same reason and looks the window up each time it fires.
    const HWND handle = w.handle;
    if (!parent && cls->program) {
        // Published before WM_CREATE runs: the program's whole life may happen inside it.
        if (auto pub = kalvora::kernel::PublishedWindow::Publish(w.className, w.text)) {
            w.published = std::make_unique<kalvora::kernel::PublishedWindow>(std::move(*pub));
            w.publishedWatch = kalvora::kernel::EventLoop::Main().Watch(w.published->fd(), [handle] {
                // Another instance asks this window to come forward: it is drawn again, on top.
                const Window* win = Find(handle);
                if (win && win->published && win->published->TakeForegroundRequests() > 0) {
                    kalvora::trace::Line("foreground %s %s", kalvora::kernel::ToUtf8(win->className).c_str(),
                                         kalvora::kernel::ToUtf8(win->text).c_str());
                    Invalidate();
                }
            });
            S().published.push_back(handle);
        }
    }
    // The platform's field order puts height before width and y before x. The values are those
    // after defaulting. The record lives on this stack frame, so a procedure must copy what it
    // wants to keep after WM_CREATE.
    CREATESTRUCTW cs{param, instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                     title, className, exStyle};
    const LRESULT r = SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
    // The procedure refused the window by answering -1. If it has also destroyed the window
    // already, this call just fails and the result is still null.
    if (r == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    // A window that destroyed itself during its creation was never made.
    if (!Find(handle)) return nullptr;
    Invalidate();
    return handle;
}

// The window hears WM_DESTROY first, while its children still exist; then the children go, then
// the menu bar, then the traces in the shared state, and the record last. Each step that may run a
// procedure is followed by a new lookup, since `w` may be gone by then.
BOOL DestroyWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w || w->destroying) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Set before the message goes out: a procedure that calls DestroyWindow on itself from
    // WM_DESTROY gets FALSE instead of endless recursion.
    w->destroying = true;
    SendMessageW(hwnd, WM_DESTROY, 0, 0);
    if ((w = Find(hwnd))) {
        // A copy, because each child removes itself from its parent's list as it is destroyed,
        // which would upset a loop over the list itself.
        const std::vector<HWND> children = w->children;
        for (HWND child : children)
            DestroyWindow(child);
    }
    if ((w = Find(hwnd)) && w->menuBar) DestroyWindow(w->menuBar);
    State& s = S();
    if ((w = Find(hwnd))) {
        if (Window* p = Find(w->parent)) std::erase(p->children, hwnd);
        // When the window being destroyed is itself a menu bar, its owner must forget it, or the
        // owner would later try to destroy a dead handle.
        if (Window* o = Find(w->owner); o && o->menuBar == hwnd) o->menuBar = nullptr;
    }
    std::erase_if(s.hotKeys, [hwnd](const HotKey& k) { return k.hwnd == hwnd; });
    std::erase(s.dialogs, hwnd);
    std::erase(s.published, hwnd);
    // Has to come before the record is erased, since the record holds the watch's number.
    if ((w = Find(hwnd))) kalvora::kernel::EventLoop::Main().Remove(w->publishedWatch);
    // Focus is dropped silently here: no WM_KILLFOCUS goes to a window that has already had
    // WM_DESTROY.
    if (s.focus == hwnd) s.focus = nullptr;
    if (s.popup && s.popup->bar == hwnd) s.popup.reset();
    s.windows.Erase(hwnd);
    Invalidate();
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return Find(hwnd) != nullptr;
}

// The result is the earlier visibility, not success. Every command other than SW_HIDE simply shows
// the window; there is no minimised or maximised state.
BOOL ShowWindow(HWND hwnd, int cmdShow) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    const BOOL was = w->visible;
    w->visible = cmdShow != SW_HIDE;
    Invalidate();
    return was;
}

BOOL UpdateWindow(HWND hwnd) {
    if (!Find(hwnd)) return FALSE;
    Refresh(true);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    const LONG oldW = w->rect.right - w->rect.left, oldH = w->rect.bottom - w->rect.top;
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    (void)repaint;  // the next frame shows the window where it is now, repaint or not
    Invalidate();
    // A move without a change of size sends no WM_SIZE. The message carries the client size,
    // without borders, and is the last step because its handler may destroy the window.
    if (oldW != width || oldH != height) {
        RECT client{};
        GetClientRect(hwnd, &client);
        SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
    }
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    Window* w = Find(hwnd);
    if (!w || !rect) return FALSE;
    *rect = w->rect;
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    Window* w = Find(hwnd);
    if (!w || !rect) return FALSE;
    // The border counts in cells and is taken from both sides: a border of 1 turns a window 20
    // cells wide into a client area of 18. One smaller than its borders gets 0, not a negative
    // size.
    const LONG width = w->rect.right - w->rect.left - 2 * w->border * kCellWidth;
    const LONG height = w->rect.bottom - w->rect.top - 2 * w->border * kCellHeight;
    *rect = RECT{0, 0, std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
    return TRUE;
}

HWND GetParent(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->parent : nullptr;
}

// Null text is passed on as an empty string, so procedures that handle WM_SETTEXT need not expect
// null from here.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!Find(hwnd)) return FALSE;
    return static_cast<BOOL>(SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")));
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
    if (!Find(hwnd) || !buffer || maxCount <= 0) return 0;
    return static_cast<int>(
        SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) {
    if (!Find(hwnd)) return 0;
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// Returns the earlier focus, so null can mean either that nothing had it or that `hwnd` is not a
// window. Passing null takes the focus away from all windows.
HWND SetFocus(HWND hwnd) {
    State& s = S();
    const HWND old = s.focus;
    if (hwnd == old) return old;
    if (hwnd && !Find(hwnd)) return nullptr;
    // Changed before either message, so GetFocus already names the new window while the old one
    // handles WM_KILLFOCUS. If that handler destroys the new window, SendMessageW finds nothing
    // and WM_SETFOCUS is dropped.
    s.focus = hwnd;
    if (Find(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    Invalidate();
    return old;
}

// Looked up again so that a stale handle reads as no focus.
HWND GetFocus() {
    return Find(S().focus) ? S().focus : nullptr;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
    for (Window& w : S().windows) {
        if (w.parent || w.owner || w.cls->standIn) continue;
        if (className && !SameClass(w.className, className)) continue;
        if (title && w.text != title) continue;
        return w.handle;
    }
    if (!className || !title || IS_INTRESOURCE(className)) return nullptr;
    if (!kalvora::kernel::FindPublishedWindow(className, title)) return nullptr;
    // Another process's window: a local stand-in that forwards foreground requests.
    for (Window& w : S().windows)
        if (w.cls->standIn && w.className == className && w.text == title) return w.handle;
    return AddWindow(kStandIn.cls(), className, title, 0, nullptr).handle;
}

BOOL SetForegroundWindow(HWND hwnd) {
    // Callers may set the handle's lowest bit to bring owned windows along; handles keep it clear.
    hwnd = reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(hwnd) & ~uintptr_t{3});
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (w->cls->standIn) {
        kalvora::trace::Line("foreground-request %s %s", ToUtf8(w->className).c_str(), ToUtf8(w->text).c_str());
        return kalvora::kernel::RequestForeground(w->className, w->text) ? TRUE : FALSE;
    }
    Invalidate();
    return TRUE;
}

HWND GetForegroundWindow() {
    if (Window* w = Foreground()) return w->handle;
    // With no foreground window reported, the first top-level window of a program class in table
    // order stands for it, visible or not.
    for (Window& w : S().windows)
        if (!w.parent && w.cls->program) return w.handle;
    return nullptr;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    switch (msg) {
    case WM_SETTEXT:
        w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        Invalidate();
        return TRUE;
    case WM_GETTEXT: {
        // A count of 0 must leave here: the subtraction below would wrap around and let the whole
        // text be copied.
        if (wParam == 0 || !lParam) return 0;
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        // One unit is kept for the terminator: with room for 4, the text "abcdef" gives "abc", a
        // zero, and the answer 3.
        const size_t n = std::min<size_t>(w->text.size(), wParam - 1);
        std::copy_n(w->text.data(), n, out);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    default: return 0;
    }
}

// The objects have no content: each number from 0 to 7 gets a distinct, non-null address that
// stays the same for the whole run.
HGDIOBJ GetStockObject(int object) {
    static int stock[8];
    return object >= 0 && object < 8 ? &stock[object] : nullptr;
}

// Calls the procedure directly and returns its answer, so the caller must expect any window to
// have changed or gone afterwards. A dead handle answers 0, which the creation, focus and
// destruction code relies on.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    return w->wndProc ? w->wndProc(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

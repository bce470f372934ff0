// Windows, classes, the message queue and loop, modal dialogs.
//
// Handles are keys into the window table, never pointers: a message posted to a window that has
// gone is dropped, and code that may have run a window procedure looks its window up again.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host/api/kernel.h"
#include "host/kernel/notice.h"
#include "host/kernel/published.h"
#include "host/kernel/trace.h"
#include "host/kernel/utf.h"
#include "host/kernel/wait.h"
#include "host/ui/internal.h"
#include "host/ui/ui.h"

namespace kalvora::ui {

namespace {

bool SameClass(std::u16string_view a, std::u16string_view b) {
    // With equal lengths settled here, the loop can index both names by the same counter.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Makes the key of the class map. RegisterClassW and CreateWindowExW both go through it, which is
// what makes class lookup ignore ASCII case.
std::u16string Upper(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return out;
}

using kernel::ToUtf8;

HWND NewHandle() {
    State& s = S();
    // The counter only goes up and Reset leaves it alone, so a stale handle does not come to name
    // a later window.
    s.nextHandle += 4;  // the low bits stay clear: SetForegroundWindow callers may set bit 0
    return reinterpret_cast<HWND>(s.nextHandle);
}

// Generic here means "not built in". RegisterClassW uses that to protect the built-in names, and
// CreateWindowExW to decide whether a registered class is needed.
Kind BuiltinKind(std::u16string_view cls) {
    if (SameClass(cls, u"EDIT")) return Kind::Edit;
    if (SameClass(cls, u"STATIC")) return Kind::Static;
    if (SameClass(cls, u"BUTTON")) return Kind::Button;
    return Kind::Generic;
}

LRESULT DefDialog(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Only text messages have a default. WM_CLOSE in particular does nothing here, so a dialog
    // closes when its own procedure calls EndDialog, not by default.
    switch (msg) {
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        return DefWindowProcW(w.handle, msg, wParam, lParam);
    default:
        return 0;
    }
}

LRESULT Dispatch(Window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (w.kind) {
    case Kind::Generic:
        return w.wndProc ? w.wndProc(w.handle, msg, wParam, lParam) : DefWindowProcW(w.handle, msg, wParam, lParam);
    case Kind::Dialog: {
        // Copied first, because the dialog procedure may destroy the window and leave `w`
        // dangling.
        const HWND h = w.handle;
        // A command for the main screen starts something new: the host's notice of what the
        // last one did has been read by now.
        if (msg == WM_COMMAND && h == MainDialog()) notice::Clear();
        const INT_PTR r = w.dlgProc ? w.dlgProc(h, msg, wParam, lParam) : 0;
        // The answer to WM_INITDIALOG is passed on even when it is zero, since
        // DialogBoxIndirectParamW reads it as the choice about focus. For other messages zero
        // means "not handled" and leads to the default below.
        if (msg == WM_INITDIALOG || r) return r;
        Window* again = Find(h);
        return again ? DefDialog(*again, msg, wParam, lParam) : 0;
    }
    case Kind::Edit:
        return EditProc(w, msg, wParam, lParam);
    case Kind::Static:
        return StaticProc(w, msg, wParam, lParam);
    case Kind::Button:
        return ButtonProc(w, msg, wParam, lParam);
    case Kind::MenuBar:
        return MenuBarProc(w, msg, wParam, lParam);
    case Kind::Remote:
        return 0;
    }
    return 0;
}

// Makes the record, files it under a new handle and links it to its parent. No message is sent;
// the rectangle, id and procedures are filled in by the caller.
Window& AddWindow(Kind kind, std::u16string cls, std::u16string text, DWORD style, HWND parent) {
    auto w = std::make_unique<Window>();
    w->handle = NewHandle();
    w->kind = kind;
    w->className = std::move(cls);
    w->text = std::move(text);
    w->style = style;
    w->parent = parent;
    w->visible = (style & WS_VISIBLE) != 0;
    // Only edit controls carry this state, so code elsewhere tests `edit` for null to tell whether
    // a window is one.
    if (kind == Kind::Edit) w->edit = std::make_unique<EditState>();
    // Taken before the pointer is moved into the map. The window itself stays where it is on the
    // heap, so the reference remains good.
    Window& ref = *w;
    S().windows.emplace(reinterpret_cast<uintptr_t>(ref.handle), std::move(w));
    if (Window* p = Find(parent)) p->children.push_back(ref.handle);
    return ref;
}

using Ms = std::chrono::milliseconds;
// When the last frame was drawn; Refresh uses it to space out frames that nobody forced.
std::chrono::steady_clock::time_point g_lastFrame;

void HandleForegroundRequests() {
    for (auto& [key, w] : S().windows) {
        if (!w->published) continue;
        // However many requests have gathered, they lead to one trace line and one redraw.
        if (w->published->TakeForegroundRequests() > 0) {
            trace::Line("foreground %s %s", ToUtf8(w->className).c_str(), ToUtf8(w->text).c_str());
            Invalidate();
        }
    }
}

// Milliseconds until the title bar's clock shows the next minute.
int UntilNextMinute() {
    using namespace std::chrono;
    const auto now = system_clock::now().time_since_epoch();
    // At 59.2 seconds into the minute this gives 59200, and the function returns 800 + 5 = 805.
    // The extra 5 ms make sure the wait ends after the minute has turned, not just before.
    const auto into = duration_cast<milliseconds>(now % minutes(1));
    return static_cast<int>((minutes(1) - into).count()) + 5;
}

// Blocks until input came and was turned into messages (or the presenter has none to give).
void WaitForInput() {
    State& s = S();
    for (;;) {
        // Forced, so that whatever changed is on the screen before the program goes to sleep.
        Refresh(true);
        if (!s.presenter) {
            // Nothing can ever arrive: ask whatever is open to close.
            DeliverInput(screen::MakeInput(screen::Input::Kind::Close));
            return;
        }
        // Built anew on each turn, as delivering input may have created or destroyed published
        // windows.
        std::vector<pollfd> fds;
        for (auto& [key, w] : s.windows)
            if (w->published) fds.push_back({w->published->fd(), POLLIN, 0});
        const int inputFd = s.presenter->InputFd();
        int timeout = UntilNextMinute();
        if (inputFd >= 0) {
            // Added last on purpose: the check after poll looks at fds.back() to learn whether
            // input is what woke it.
            fds.push_back({inputFd, POLLIN, 0});
        } else {
            // Without a descriptor poll cannot watch for input, so the wait happens in Read. It is
            // kept to 100 ms so that foreground requests are still looked at regularly.
            timeout = std::min(timeout, 100);
        }
        bool inputReady = inputFd < 0;
        if (!fds.empty()) {
            // Sleeps here only when the input has a descriptor; otherwise it just checks the
            // published windows and returns at once.
            const int n = ::poll(fds.data(), fds.size(), inputFd >= 0 ? timeout : 0);
            if (n > 0) HandleForegroundRequests();
            if (inputFd >= 0) inputReady = n > 0 && (fds.back().revents != 0);
        }
        if (inputReady) {
            // No waiting when poll has already reported input; the full timeout when Read is the
            // one that waits.
            auto input = s.presenter->Read(inputFd >= 0 ? Ms(0) : Ms(timeout));
            if (input) {
                DeliverInput(*input);
                // Input may produce no message, for example when it only changed what is shown.
                // Then the loop goes round, redraws and waits again.
                if (!s.queue.empty() || s.quit) return;
                continue;
            }
        }
        if (inputFd >= 0 && !inputReady) Invalidate();  // the minute turned: redraw the clock
    }
}

}  // namespace

State& S() {
    // Created on first use and shared by everything here; it lives until the process ends.
    static State state;
    return state;
}

// Gives null for a null handle or a window that is gone. The pointer holds only until the window
// is destroyed, so look it up again after anything that may run a window procedure.
Window* Find(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto& windows = S().windows;
    auto it = windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == windows.end() ? nullptr : it->second.get();
}

Window* Foreground() {
    auto& dialogs = S().dialogs;
    // The dialog opened last is on top, so the search runs from the back and skips handles that no
    // longer resolve.
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
        if (Window* w = Find(*it)) return w;
    return nullptr;
}

// Only marks the screen as out of date. Drawing waits for Refresh, so many changes in a row cost
// one frame.
void Invalidate() { S().dirty = true; }

void Refresh(bool force) {
    State& s = S();
    // Without a presenter the mark stays set, and the first Refresh after one is attached draws.
    if (!s.presenter || !s.dirty) return;
    const auto now = std::chrono::steady_clock::now();
    // A frame that comes too soon is put off, not lost: `dirty` stays set, so a later call draws
    // it.
    if (!force && now - g_lastFrame < wait::kSlice) return;
    g_lastFrame = now;
    // Cleared before drawing, so an Invalidate that happens during Render still leads to another
    // frame.
    s.dirty = false;
    static screen::Canvas canvas;
    Render(canvas);
    s.presenter->Present(canvas);
}

RECT WorkArea() {
    const State& s = S();
    // Leaves out the top row of cells. For 44 by 27 cells the area starts one cell down and is 26
    // rows high.
    return RECT{0, kCellHeight, s.screenCols * kCellWidth, s.screenRows * kCellHeight};
}

std::vector<HWND> TabStops(const Window& dialog) {
    std::vector<HWND> stops;
    // Follows the order in which the children were added, which for a dialog is that of its
    // template. Hidden and disabled controls are left out.
    for (HWND h : dialog.children)
        if (Window* c = Find(h); c && c->visible && (c->style & WS_TABSTOP) && !(c->style & WS_DISABLED))
            stops.push_back(h);
    return stops;
}

void Attach(screen::Presenter* presenter) {
    State& s = S();
    s.presenter = presenter;
    if (presenter) {
        const auto size = presenter->Size();
        s.screenCols = size.x;
        s.screenRows = size.y;
    }
    // Gives code that waits a way to keep the screen current. The refresh is not forced, so
    // frequent calls draw no more often than once per wait::kSlice.
    wait::SetListener([] {
        Invalidate();
        Refresh(false);
    });
    Invalidate();
}

void Detach() {
    // The listener goes first, so that it cannot be called for a presenter that is being let go.
    wait::SetListener(nullptr);
    S().presenter = nullptr;
}

void Reset() {
    Detach();
    State& s = S();
    // Drops the windows without sending WM_DESTROY, so no program code runs during a reset.
    s.windows.clear();
    s.dialogs.clear();
    s.queue.clear();
    s.hotKeys.clear();
    s.classes.clear();
    s.popup.reset();
    s.focus = nullptr;
    s.quit = false;
    s.quitCode = 0;
    s.screenCols = 44;
    s.screenRows = 27;
}

void SetScreenSize(int cols, int rows) {
    S().screenCols = cols;
    S().screenRows = rows;
    // Open dialogs are placed again at once, since their rectangles depend on the screen size.
    Relayout();
}

// Dialogs are appended as they open, so the front of the list is the one opened first.
HWND MainDialog() { return S().dialogs.empty() ? nullptr : S().dialogs.front(); }

bool HostActionFailed() { return S().lastInputFailed; }

std::u16string EditTextOf(HWND hwnd) {
    Window* w = Find(hwnd);
    // Read straight from the edit state, not through messages; a window that is not an edit
    // control gives an empty string.
    return w && w->edit ? w->edit->text.text() : std::u16string();
}

}  // namespace kalvora::ui

using namespace kalvora::ui;

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string key = Upper(wc->lpszClassName);
    auto& classes = S().classes;
    // Both the program's classes and the built-in names are taken. As the key is in upper case,
    // "edit" clashes with EDIT as well.
    if (classes.contains(key) || BuiltinKind(key) != Kind::Generic) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    classes.emplace(std::move(key), State::Class{wc->lpfnWndProc, wc->style});
    // Counted after the insertion, so the first class registered gets 0xC001.
    return static_cast<ATOM>(0xC000 + classes.size());
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    if (!className || IS_INTRESOURCE(className)) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return nullptr;
    }
    if (parent && !Find(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const std::u16string cls(className);
    Kind kind = BuiltinKind(cls);
    WNDPROC proc = nullptr;
    if (kind == Kind::Generic) {
        // A name that is not built in must have been registered before; its procedure is copied
        // into the window below.
        auto it = S().classes.find(Upper(cls));
        if (it == S().classes.end()) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        proc = it->second.proc;
    }
    const RECT work = WorkArea();
    // Every CW_USEDEFAULT is replaced by itself; a default size is that of the whole work area,
    // even if a position was given.
    if (x == CW_USEDEFAULT) x = work.left;
    if (y == CW_USEDEFAULT) y = work.top;
    if (width == CW_USEDEFAULT) width = work.right - work.left;
    if (height == CW_USEDEFAULT) height = work.bottom - work.top;

    Window& w = AddWindow(kind, cls, title ? std::u16string(title) : std::u16string(), style, parent);
    w.exStyle = exStyle;
    w.wndProc = proc;
    w.rect = RECT{x, y, x + width, y + height};
    // A child has no menu, so the argument holds its control id instead.
    if (parent) w.id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
    // An edit control works on its own text buffer, which has to be filled from the title here.
    if (w.edit) w.edit->text.Assign(w.text);
    // All that follows WM_CREATE must go by this handle, as the reference may dangle once the
    // program's procedure has run.
    const HWND handle = w.handle;
    if (!parent && kind == Kind::Generic) {
        // Published before WM_CREATE runs: the program's whole life may happen inside it.
        if (auto pub = kalvora::kernel::PublishedWindow::Publish(w.className, w.text))
            w.published = std::make_unique<kalvora::kernel::PublishedWindow>(std::move(*pub));
    }
    // Built-in controls are ready as soon as their record is filled in; only windows of registered
    // classes are sent WM_CREATE, where an answer of -1 cancels the creation.
    if (kind == Kind::Generic) {
        // Height comes before width and y before x, as the platform's structure lays them out.
        CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), title, className, exStyle};
        const LRESULT r = SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
        if (r == -1) {
            DestroyWindow(handle);
            return nullptr;
        }
    }
    // A window that destroyed itself during its creation was never made.
    if (!Find(handle)) return nullptr;
    Invalidate();
    return handle;
}

BOOL DestroyWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w || w->destroying) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Makes a nested call for the same window fail, for instance one made by its WM_DESTROY
    // handler.
    w->destroying = true;
    // Sent while the window and its children still exist, so the handler can still read their
    // text.
    SendMessageW(hwnd, WM_DESTROY, 0, 0);
    if ((w = Find(hwnd))) {
        // Copied, since each child removes itself from this list as it goes.
        const std::vector<HWND> children = w->children;
        for (HWND child : children) DestroyWindow(child);
    }
    if ((w = Find(hwnd)) && w->menuBar) DestroyWindow(w->menuBar);
    State& s = S();
    if ((w = Find(hwnd))) {
        // A menu bar hangs on its parent's `menuBar` and not on the list of children, so the two
        // links are undone separately.
        if (Window* p = Find(w->parent); p && w->kind != Kind::MenuBar) std::erase(p->children, hwnd);
        if (Window* p = Find(w->parent); p && p->menuBar == hwnd) p->menuBar = nullptr;
    }
    // Clears the remaining mentions of the window in the state. Messages still queued for it may
    // stay: they find no window when they are dispatched.
    std::erase_if(s.hotKeys, [hwnd](const HotKey& k) { return k.hwnd == hwnd; });
    std::erase(s.dialogs, hwnd);
    if (s.focus == hwnd) s.focus = nullptr;
    if (s.popup && s.popup->bar == hwnd) s.popup.reset();
    s.windows.erase(reinterpret_cast<uintptr_t>(hwnd));
    Invalidate();
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) != nullptr; }

BOOL ShowWindow(HWND hwnd, int cmdShow) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    const BOOL was = w->visible;
    // Any command other than SW_HIDE shows the window; the call returns whether it was visible
    // before.
    w->visible = cmdShow != SW_HIDE;
    Invalidate();
    return was;
}

BOOL UpdateWindow(HWND hwnd) {
    if (!Find(hwnd)) return FALSE;
    // Forced, so the frame is not put off for coming too soon after the last one. Nothing is drawn
    // if nothing has changed.
    Refresh(true);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    const LONG oldW = w->rect.right - w->rect.left, oldH = w->rect.bottom - w->rect.top;
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    // The new size may leave the caret out of view, so the text is scrolled to it again.
    if (w->edit) EditScrollToCaret(*w);
    if (repaint) Invalidate();
    // WM_SIZE goes out when the size differs, not for a mere move, and carries the client size.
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
    // Takes the border off both sides, measured in cells; too small a window gives an empty client
    // area, not a negative one.
    const LONG width = w->rect.right - w->rect.left - 2 * w->border * kCellWidth;
    const LONG height = w->rect.bottom - w->rect.top - 2 * w->border * kCellHeight;
    *rect = RECT{0, 0, std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
    return TRUE;
}

HWND GetParent(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->parent : nullptr;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!Find(hwnd)) return FALSE;
    // Goes through WM_SETTEXT so that a control keeping its own text can take it over; null stands
    // for the empty string.
    return static_cast<BOOL>(SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")));
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
    if (!Find(hwnd) || !buffer || maxCount <= 0) return 0;
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) {
    if (!Find(hwnd)) return 0;
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

HWND SetFocus(HWND hwnd) {
    State& s = S();
    const HWND old = s.focus;
    if (hwnd == old) return old;
    // A window that does not exist leaves the focus where it was.
    if (hwnd && !Find(hwnd)) return nullptr;
    // Changed before either message is sent, so both handlers find the new focus in place. The old
    // window hears of the loss first, then the new one of the gain.
    s.focus = hwnd;
    if (Find(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    Invalidate();
    return old;
}

HWND GetFocus() { return Find(S().focus) ? S().focus : nullptr; }

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
    for (auto& [key, w] : S().windows) {
        if (w->parent || w->kind == Kind::MenuBar || w->kind == Kind::Remote) continue;
        if (className && !SameClass(w->className, className)) continue;
        if (title && w->text != title) continue;
        return w->handle;
    }
    // Beyond this process a window is looked up by class and title together, so both must be
    // given.
    if (!className || !title || IS_INTRESOURCE(className)) return nullptr;
    if (!kalvora::kernel::FindPublishedWindow(className, title)) return nullptr;
    // Another process's window: a local stand-in that forwards foreground requests.
    for (auto& [key, w] : S().windows)
        if (w->kind == Kind::Remote && w->className == className && w->text == title) return w->handle;
    return AddWindow(Kind::Remote, className, title, 0, nullptr).handle;
}

BOOL SetForegroundWindow(HWND hwnd) {
    // Callers may set the handle's lowest bit to bring owned windows along; handles keep it clear.
    hwnd = reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(hwnd) & ~uintptr_t{3});
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (w->kind == Kind::Remote) {
        kalvora::trace::Line("foreground-request %s %s", ToUtf8(w->className).c_str(), ToUtf8(w->text).c_str());
        return kalvora::kernel::RequestForeground(w->className, w->text) ? TRUE : FALSE;
    }
    // The order of this process's own windows does not change; the screen is just drawn again.
    Invalidate();
    return TRUE;
}

HWND GetForegroundWindow() {
    // The topmost modal dialog comes first; without one, a top-level window of a registered class
    // is returned.
    if (Window* w = Foreground()) return w->handle;
    for (auto& [key, w] : S().windows)
        if (!w->parent && w->kind == Kind::Generic) return w->handle;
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
        if (wParam == 0 || !lParam) return 0;
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        // The count in wParam includes the terminator: with 4, "hello" is copied as "hel" and 3 is
        // returned.
        const size_t n = std::min<size_t>(w->text.size(), wParam - 1);
        std::copy_n(w->text.data(), n, out);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w->text.size());
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    default:
        return 0;
    }
}

HGDIOBJ GetStockObject(int object) {
    // Serves as eight distinct addresses to hand out as handles; the contents are not used.
    static int stock[8];
    return object >= 0 && object < 8 ? &stock[object] : nullptr;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    return w ? Dispatch(*w, msg, wParam, lParam) : 0;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A null window is accepted. Such a message is for whoever reads the queue, as
    // DispatchMessageW has nowhere to send it.
    if (hwnd && !Find(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    S().queue.push_back(MSG{hwnd, msg, wParam, lParam, GetTickCount(), POINT{}});
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    // A flag and not a queued message, so that everything already in the queue is delivered before
    // the quit is seen.
    S().quit = true;
    S().quitCode = exitCode;
}

// The window and range filters are ignored: every caller takes the next message for any window, so
// a nested dialog loop also serves the windows beneath it.
BOOL GetMessageW(MSG* msg, HWND, UINT, UINT) {
    State& s = S();
    for (;;) {
        if (!s.queue.empty()) {
            *msg = s.queue.front();
            s.queue.pop_front();
            return TRUE;
        }
        if (s.quit) {
            // The quit is reported once. A nested loop that takes it must post it again for the
            // loop outside, as DialogBoxIndirectParamW does.
            s.quit = false;
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quitCode), 0, GetTickCount(), POINT{}};
            return FALSE;
        }
        WaitForInput();
    }
}

BOOL TranslateMessage(const MSG*) { return TRUE; }

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    return SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
    if (hwnd && !Find(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto& keys = S().hotKeys;
    // Two clashes are refused: the same id for the same window, and the same key with the same
    // modifiers for any window.
    for (const HotKey& k : keys)
        if ((k.hwnd == hwnd && k.id == id) || (k.vk == vk && k.modifiers == modifiers)) {
            SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
            return FALSE;
        }
    keys.push_back(HotKey{hwnd, id, modifiers, vk});
    return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
    return std::erase_if(S().hotKeys, [&](const HotKey& k) { return k.hwnd == hwnd && k.id == id; }) ? TRUE : FALSE;
}

namespace {

// Places a dialog: without DS_CENTER it fills the work area; with it, it is centred above the
// soft-key strip at its template size (clipped to the screen).
void PlaceDialog(Window& w, bool sendSize) {
    const RECT work = WorkArea();
    RECT r;
    if (w.style & DS_CENTER) {
        const int areaW = work.right - work.left;
        // The strip at the bottom is taken off here, so a centred dialog does not cover the soft
        // keys. A dialog that fills the work area does extend over that height.
        const int areaH = work.bottom - work.top - kStripHeight;
        int width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
        width = std::min(width, areaW);
        height = std::min(height, std::max(areaH, 0));
        // Whole cells, so that frames and text line up.
        width = width / kCellWidth * kCellWidth;
        height = height / kCellHeight * kCellHeight;
        // The offset is rounded down to whole cells: 31 cells in an area of 44 leave 13, so the
        // dialog starts 6 cells in.
        const int x = work.left + (areaW - width) / 2 / kCellWidth * kCellWidth;
        const int y = work.top + std::max(areaH - height, 0) / 2 / kCellHeight * kCellHeight;
        r = RECT{x, y, x + width, y + height};
    } else {
        r = work;
    }
    const HWND h = w.handle;
    // Only the size counts; a dialog that merely moves gets no WM_SIZE unless sendSize asks for
    // it.
    const bool changed = r.right - r.left != w.rect.right - w.rect.left || r.bottom - r.top != w.rect.bottom - w.rect.top;
    w.rect = r;
    if (changed || sendSize) {
        RECT client{};
        GetClientRect(h, &client);
        SendMessageW(h, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
    }
    Invalidate();
}

// Rounds up to a multiple of the cell: with a cell of 8, 17 becomes 24 and 16 stays 16.
int CellsUp(int px, int cell) { return (px + cell - 1) / cell * cell; }

}  // namespace

namespace kalvora::ui {

void Relayout() {
    // A copy, because WM_SIZE runs dialog procedures that may open or close dialogs. Each handle
    // is looked up again for the same reason.
    const std::vector<HWND> dialogs = S().dialogs;
    for (HWND h : dialogs)
        if (Window* w = Find(h)) PlaceDialog(*w, false);
    Invalidate();
}

}  // namespace kalvora::ui

// Builds the dialog and its controls, lets the procedure initialize them, then runs its own
// message loop until EndDialog, destruction or a quit. Returns the value given to EndDialog, or -1
// if the template or procedure is unusable.
INT_PTR DialogBoxIndirectParamW(HINSTANCE, LPCDLGTEMPLATEW tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    auto parsed = kalvora::resources::ParseDialogTemplate(tmpl);
    if (!parsed || !proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const auto& t = *parsed;
    Window& dlg = AddWindow(Kind::Dialog, t.className.empty() ? u"#32770" : t.className, t.title, t.style, nullptr);
    dlg.dlgProc = proc;
    dlg.exStyle = t.exStyle;
    if (owner && Find(owner)) dlg.parent = nullptr;  // owned, not a child: stays a top-level dialog
    dlg.border = (t.style & (WS_BORDER | WS_DLGFRAME)) ? 1 : 0;
    // WS_CAPTION is made of several bits, among them WS_BORDER, so the whole mask must match; a
    // plain border would otherwise count as a caption.
    dlg.caption = (t.style & WS_CAPTION) == WS_CAPTION ? 1 : 0;
    // Template size in pixels (a dialog unit is 2 pixels each way), rounded up to whole cells.
    const int width = CellsUp(t.cx * 2, kCellWidth) + 2 * dlg.border * kCellWidth;
    const int height = CellsUp(t.cy * 2, kCellHeight) + 2 * dlg.border * kCellHeight;
    dlg.rect = RECT{0, 0, width, height};
    const HWND hDlg = dlg.handle;
    for (const auto& item : t.items) {
        Kind kind = Kind::Generic;
        std::u16string cls = item.className;
        switch (item.classAtom) {
        case kalvora::resources::kClassButton: kind = Kind::Button; cls = u"BUTTON"; break;
        case kalvora::resources::kClassEdit: kind = Kind::Edit; cls = u"EDIT"; break;
        case kalvora::resources::kClassStatic: kind = Kind::Static; cls = u"STATIC"; break;
        // An item named by a string can still be one of the built-in controls; any other name must
        // be a registered class.
        default: kind = BuiltinKind(cls); break;
        }
        // Items of the program's classes go through CreateWindowExW, so that their class is looked
        // up and they receive WM_CREATE.
        if (kind == Kind::Generic) {
            const HWND child = CreateWindowExW(item.exStyle, cls.c_str(), item.text.c_str(), item.style, item.x * 2,
                                               item.y * 2, item.cx * 2, item.cy * 2, hDlg,
                                               reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), nullptr, nullptr);
            (void)child;  // an item of an unknown class is left out, as the platform does
            continue;
        }
        Window& c = AddWindow(kind, cls, item.text, item.style, hDlg);
        c.id = item.id;
        c.exStyle = item.exStyle;
        // Two pixels per dialog unit, relative to the client area: an item at x 10 with cx 30
        // spans pixels 20 to 80.
        c.rect = RECT{item.x * 2, item.y * 2, item.x * 2 + item.cx * 2, item.y * 2 + item.cy * 2};
        if (c.edit) c.edit->text.Assign(item.text);
    }
    S().dialogs.push_back(hDlg);
    S().popup.reset();  // a menu left open belongs to the dialog underneath
    // Placed before WM_INITDIALOG, so the procedure already finds the dialog at its real size.
    if (Window* w = Find(hDlg)) PlaceDialog(*w, false);
    if (Window* w = Find(hDlg)) {
        const auto stops = TabStops(*w);
        const HWND first = stops.empty() ? nullptr : stops.front();
        // The first tab stop is passed in wParam. A non-zero answer accepts it as the focus; zero
        // means the procedure has dealt with the focus itself.
        const INT_PTR wantFocus = SendMessageW(hDlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
        if (wantFocus && Find(first)) {
            SetFocus(first);
            // Selects the whole text, so that typing into an edit control replaces it.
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
        // Checked before waiting for a message, so a dialog ended during WM_INITDIALOG returns
        // without needing any input.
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
    // EndDialog only sets a mark, so the window is usually still there and is destroyed here,
    // after its procedure has returned.
    if (Find(hDlg)) DestroyWindow(hDlg);
    Invalidate();
    return result;
}

BOOL EndDialog(HWND hDlg, INT_PTR result) {
    Window* w = Find(hDlg);
    if (!w || w->kind != Kind::Dialog) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Only records the end and its result; the dialog's loop notices once the current message is
    // done. If another dialog is open on top, that one's loop has to finish first.
    w->ended = true;
    w->result = result;
    return TRUE;
}

HWND GetDlgItem(HWND hDlg, int id) {
    Window* d = Find(hDlg);
    if (!d) return nullptr;
    // Searches direct children only, in creation order, so the first of several with the same id
    // is found.
    for (HWND h : d->children)
        if (Window* c = Find(h); c && c->id == id) return h;
    return nullptr;
}

BOOL SetDlgItemTextW(HWND hDlg, int id, LPCWSTR text) { return SetWindowTextW(GetDlgItem(hDlg, id), text); }

UINT GetDlgItemTextW(HWND hDlg, int id, LPWSTR buffer, int maxCount) {
    const HWND item = GetDlgItem(hDlg, id);
    if (!item) {
        // Leaves an empty string for a missing item, so the caller does not read old contents of
        // the buffer.
        if (buffer && maxCount > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(item, buffer, maxCount));
}

LRESULT SendDlgItemMessageW(HWND hDlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A missing item gives a null handle, for which SendMessageW returns 0.
    return SendMessageW(GetDlgItem(hDlg, id), msg, wParam, lParam);
}

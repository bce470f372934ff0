// The window manager's own state: windows, classes, the dialog stack, focus, the queue, hot keys.
// Single-threaded, like the program it serves.
//
// The window manager knows no control: every window belongs to a class (window_class.h), and
// the class's procedure and drawing routine give it its behaviour and its look. What a control
// keeps of its own hangs on its window as class data.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "host/api/shell.h"
#include "host/api/window.h"
#include "host/kernel/event_loop.h"
#include "host/kernel/published.h"
#include "host/screen/presenter.h"

namespace kalvora::ui {

// Pixels per terminal cell; one cell is 4 x 8 dialog units.
inline constexpr int kCellWidth = 8;
inline constexpr int kCellHeight = 16;
inline constexpr int kStripHeight = 32;  // status row and soft-key row at the bottom

// The platform's dialog-code query: a control says which keys it wants for itself, so that the
// dialog manager leaves them to it, and whether it selects its text when it gains the focus.
inline constexpr UINT kWmGetDlgCode = 0x0087;
inline constexpr LRESULT kDlgcWantArrows = 0x0001;
inline constexpr LRESULT kDlgcHasSetSel = 0x0008;
inline constexpr LRESULT kDlgcWantChars = 0x0080;
// The mouse wheel: the high word of wParam is the turn, kWheelDelta a notch away from the user.
inline constexpr UINT kWmMouseWheel = 0x020A;
inline constexpr int kWheelDelta = 120;

struct WindowClass;
struct SoftKeyBarContent;

// What a window of some class keeps of its own (an edit box's text, a check box's state).
struct ClassData {
    virtual ~ClassData() = default;
};

struct Window {
    HWND handle = nullptr;
    const WindowClass* cls = nullptr;
    std::u16string className;  // as the creator spelt it
    std::u16string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    RECT rect{};  // pixels; children relative to the parent's client area
    HWND parent = nullptr;
    HWND owner = nullptr;  // a soft-key bar's dialog
    std::vector<HWND> children;
    WNDPROC wndProc = nullptr;
    DLGPROC dlgProc = nullptr;  // set for dialogs
    bool visible = false;
    bool destroying = false;

    // Dialogs.
    bool ended = false;
    INT_PTR result = 0;
    HWND menuBar = nullptr;
    int border = 0;   // cells of frame on each side
    int caption = 0;  // rows of caption

    std::unique_ptr<ClassData> data;

    // Top-level windows seen by other processes.
    std::unique_ptr<kernel::PublishedWindow> published;
    kernel::EventLoop::Id publishedWatch = 0;  // the loop's watch of its socket

    // The class data of type T, or null. The data types are final: comparing the exact type is
    // the whole check.
    template <typename T>
    T* Data() const {
        static_assert(std::is_final_v<T>);
        ClassData* d = data.get();
        return d != nullptr && typeid(*d) == typeid(T) ? static_cast<T*>(d) : nullptr;
    }
};

struct HotKey {
    HWND hwnd;
    int id;
    UINT modifiers;
    UINT vk;
};

struct Popup {
    HWND bar = nullptr;
    int button = 0;  // which soft key opened it
    int selected = 0;
};

// The live windows by handle. A handle names a slot of the table and the slot's generation, which
// grows each time the slot is emptied: finding a window is one index and one comparison, and the
// handle of a window that has gone finds nothing, also once its slot holds another window.
class WindowTable {
public:
    Window* Find(HWND hwnd) const {
        const auto value = reinterpret_cast<uintptr_t>(hwnd);
        const size_t index = (value >> kLowBits) & kSlotMask;
        if (index >= slots_.size()) return nullptr;
        const Slot& slot = slots_[index];
        return slot.handle == hwnd ? slot.window.get() : nullptr;
    }
    // Takes `w` into the table and gives it its handle.
    Window& Add(std::unique_ptr<Window> w);
    // Takes the window out of the table; it is destroyed once the table no longer names it.
    void Erase(HWND hwnd);
    // Destroys every window; no handle given so far finds anything again.
    void Clear();

    // The live windows in slot order.
    class Iterator {
    public:
        Iterator(const WindowTable& table, size_t index) : table_(&table), index_(index) { Skip(); }
        Window& operator*() const { return *table_->slots_[index_].window; }
        Iterator& operator++() {
            ++index_;
            Skip();
            return *this;
        }
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        void Skip() {
            while (index_ < table_->slots_.size() && !table_->slots_[index_].window)
                ++index_;
        }
        const WindowTable* table_;
        size_t index_;
    };
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, slots_.size()); }

private:
    // The low bits stay clear (SetForegroundWindow callers may set bit 0); the slot's index comes
    // next, its generation above it.
    static constexpr int kLowBits = 2;
    static constexpr int kSlotBits = 24;
    static constexpr uintptr_t kSlotMask = (uintptr_t{1} << kSlotBits) - 1;
    static_assert(sizeof(uintptr_t) == 8, "handles keep a slot and a generation in 64 bits");

    struct Slot {
        HWND handle = nullptr;  // of the window in it; null while empty
        uint64_t generation = 0;
        std::unique_ptr<Window> window;
    };
    std::vector<Slot> slots_;
    std::vector<size_t> free_;  // empty slots, the last emptied at the back
};

struct State {
    WindowTable windows;
    // The classes the program registered (RegisterClassW), in order; each where it was made,
    // since windows point at theirs.
    std::vector<std::unique_ptr<WindowClass>> programClasses;
    std::vector<HWND> published;  // the windows published to other processes
    std::vector<HWND> dialogs;    // modal dialogs, bottom (main) to top (foreground)
    HWND focus = nullptr;
    std::deque<MSG> queue;
    bool quit = false;
    int quitCode = 0;
    std::vector<HotKey> hotKeys;
    std::optional<Popup> popup;
    screen::Presenter* presenter = nullptr;
    // Inputs the presenter handed over (from the loop's callbacks), delivered in order by the
    // wait for input.
    std::deque<screen::Input> inputs;
    // The title clock's next minute, while a presenter that shows frames is attached.
    kernel::EventLoop::Id minuteTimer = 0;
    bool dirty = true;        // a frame is due
    bool wholeScreen = true;  // ... of the whole screen; else of `damage` (and the bars)
    // Damaged cells: per screen row, the span of columns [first, second) to draw again.
    std::vector<std::pair<int, int>> damage;
    std::vector<std::pair<int, int>> spareDamage;  // the marks taken by the frame being drawn
    screen::Canvas frame;                          // the last frame drawn, drawn onto again
    std::chrono::steady_clock::time_point lastFrame;
    // The title's clock text and the stretch of device time it holds for.
    struct TitleClock {
        std::chrono::system_clock::time_point from = std::chrono::system_clock::time_point::max();
        std::chrono::system_clock::time_point until = std::chrono::system_clock::time_point::min();
        std::array<char, 8> text{};
    } titleClock;
    // Where the focused control put the caret when it was last drawn: it stays there until the
    // control is drawn again (a change of focus redraws the whole screen).
    std::optional<screen::Point> caret;
    int screenCols = 44;
    int screenRows = 27;
    // Soft-key bars' contents, read from the resources at a bar's first use and shared.
    std::map<std::pair<HINSTANCE, UINT>, std::shared_ptr<const SoftKeyBarContent>> barContents;
    bool closeTaken = false;       // a close request has reached the dialogs as input
    bool lastInputFailed = false;  // a host action (menu TEXT) found nothing to act on
    std::vector<HWND> closeAsked;  // the dialogs above the main one asked to close for an action
};

// The window system's state, made at its first use. The check for it is inline: S() is asked
// on every message and lookup.
extern State* g_state;
State& MakeState();
inline State& S() {
    return g_state != nullptr ? *g_state : MakeState();
}
inline Window* Find(HWND hwnd) {
    return S().windows.Find(hwnd);
}
// The topmost open dialog, or null.
inline Window* Foreground() {
    const auto& dialogs = S().dialogs;
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
        if (Window* w = Find(*it)) return w;
    return nullptr;
}

// Makes the window record of class `cls` and links it to its parent; sends nothing.
Window& AddWindow(const WindowClass& cls, std::u16string className, std::u16string text, DWORD style, HWND parent);

// Marks the whole screen for redraw.
void Invalidate();
// Marks the cells of `w` (a dialog, or a control of one) for redraw, with whatever lies over
// them; a window of no dialog marks the whole screen.
void InvalidateWindow(const Window& w);
void InvalidateCells(int x, int y, int width, int height);
// A frame is due, of the parts that are always drawn again (the title, status and soft-key
// rows) and what was marked.
void MarkDirty();
// Draws onto `canvas`, the last frame drawn, what was marked since; the whole screen when it
// was marked or the canvas differs in size. Clears the marks.
void RenderChanged(screen::Canvas& canvas);

// The renderer's (render.cpp), called from the damage side only:
struct ScreenCells {
    int x, y, width, height;
};
// Where `w` is drawn: a dialog's cells, or a control's clipped to its dialog; none for a window
// of no dialog.
std::optional<ScreenCells> WindowCells(const Window& w);
// Draws onto `canvas`, the last frame drawn, the spans of `damage` (one a row) anew.
void RenderDamaged(screen::Canvas& canvas, const std::vector<std::pair<int, int>>& damage);
// Redraws now when something changed and `force` or 50 ms have passed since the last frame.
void Refresh(bool force);

// Input (input.cpp): turns one presenter input into messages.
void DeliverInput(const screen::Input& input);
// True when `input`, an action for the main dialog, has to wait: the dialogs above the main one
// have been asked to close (WM_CLOSE, topmost first), and the input stays where it is until the
// main dialog is in front. Dialogs that stay open after being asked once are left open, and the
// input goes on as any other.
bool HoldForMainDialog(const screen::Input& input);
// Lays out the dialogs for the current screen size.
void Relayout();
// Takes a new screen size (from a resize, or measured during a wait) and lays out anew.
void ApplyScreenSize(int cols, int rows);

// Tab stops of a dialog in template order.
std::vector<HWND> TabStops(const Window& dialog);
// The tab stop after `from` in template order (before it unless `forward`), wrapping round; the
// first (or the last) when `from` is none of them; null when the dialog has none.
HWND NextTabStop(const Window& dialog, HWND from, bool forward);

// Work area in pixels (below the title row).
RECT WorkArea();

}  // namespace kalvora::ui

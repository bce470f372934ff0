// The window manager's own state: windows, the dialog stack, focus, the queue, soft-key bars.
// Single-threaded, like the program it serves.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/api/shell.h"
#include "host/api/window.h"
#include "host/kernel/published.h"
#include "host/resources/templates.h"
#include "host/screen/presenter.h"
#include "host/ui/edit_text.h"


namespace kalvora::ui {

// Pixels per terminal cell; one cell is 4 x 8 dialog units.
inline constexpr int kCellWidth = 8;
inline constexpr int kCellHeight = 16;
inline constexpr int kStripHeight = 32;  // status row and soft-key row at the bottom

enum class Kind { Generic, Dialog, Edit, Static, Button, MenuBar, Remote };

struct EditState {
    EditText text;
    size_t selStart = 0;  // anchor
    size_t selEnd = 0;    // caret
    size_t firstLine = 0;  // multi-line: first visible line
    size_t scrollX = 0;    // first visible column
    bool userScrolled = false;
};

struct SoftKeyBarState {
    resources::SoftKeyBar bar;
    resources::Menu menu;
    std::vector<std::u16string> labels;  // one per button
    DWORD backOverride = 0;              // SHMBOF_* flags for VK_TBACK
};

struct Window {
    HWND handle = nullptr;
    Kind kind = Kind::Generic;
    std::u16string className;
    std::u16string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    RECT rect{};  // pixels; children relative to the parent's client area
    HWND parent = nullptr;
    std::vector<HWND> children;
    WNDPROC wndProc = nullptr;
    DLGPROC dlgProc = nullptr;
    bool visible = false;
    bool destroying = false;

    // Dialogs.
    bool ended = false;
    INT_PTR result = 0;
    HWND menuBar = nullptr;
    int border = 0;   // cells of frame on each side
    int caption = 0;  // rows of caption

    // Controls.
    std::unique_ptr<EditState> edit;
    int checked = 0;

    // Soft-key bars.
    std::unique_ptr<SoftKeyBarState> softKeys;

    // Top-level windows seen by other processes.
    std::unique_ptr<kernel::PublishedWindow> published;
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

struct State {
    std::unordered_map<uintptr_t, std::unique_ptr<Window>> windows;
    uintptr_t nextHandle = 0x10000;
    std::vector<HWND> dialogs;  // modal dialogs, bottom (main) to top (foreground)
    HWND focus = nullptr;
    std::deque<MSG> queue;
    bool quit = false;
    int quitCode = 0;
    std::vector<HotKey> hotKeys;
    std::optional<Popup> popup;
    struct Class {
        WNDPROC proc;
        UINT style;
    };
    std::unordered_map<std::u16string, Class> classes;
    screen::Presenter* presenter = nullptr;
    bool dirty = true;
    int screenCols = 44;
    int screenRows = 27;
    bool lastInputFailed = false;  // a host action (menu TEXT) found nothing to act on
};

State& S();
Window* Find(HWND hwnd);
Window* Foreground();  // the topmost open dialog, or null
// Marks the screen for redraw.
void Invalidate();
// Redraws now when something changed and `force` or 50 ms have passed since the last frame.
void Refresh(bool force);

// Controls (controls.cpp).
LRESULT EditProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ButtonProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT MenuBarProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam);
void EditScrollToCaret(Window& w);
// Visible rows and columns of a control, from its rectangle.
int VisibleRows(const Window& w);
int VisibleCols(const Window& w);

// Input (input.cpp): turns one presenter input into messages.
void DeliverInput(const screen::Input& input);
// Lays out the dialogs for the current screen size.
void Relayout();

// Tab stops of a dialog in template order.
std::vector<HWND> TabStops(const Window& dialog);

// Work area in pixels (below the title row).
RECT WorkArea();

}  // namespace kalvora::ui

// Window classes: a name, a procedure and a drawing routine, as the platform keeps them. The
// built-in controls register their classes from their own files (BuiltinClass below); the
// program registers its own with RegisterClassW. The window manager dispatches every message
// through the window's class and the renderer draws every control through it: neither knows
// which controls exist.
#pragma once

#include <string>
#include <string_view>

#include "host/api/window.h"
#include "host/screen/canvas.h"
#include "host/ui/internal.h"

namespace kalvora::ui {

// Where a control is drawn, in cells of the canvas.
struct DrawArea {
    int x, y, width, height;  // the control's rectangle, clipped to its dialog
    int middle;               // the row a one-line control's text sits on
    int originX, originY;     // the dialog's client origin
    bool focused;
};

using DrawProc = void (*)(screen::Canvas& canvas, const Window& w, const DrawArea& area);

struct WindowClass {
    std::u16string name;
    WNDPROC proc = nullptr;
    DrawProc draw = nullptr;  // null: nothing of its own to draw
    UINT style = 0;
    // Registered by the program: its top-level windows are published to other processes and
    // asked to close at the end.
    bool program = false;
    // A stand-in for another process's window: found by FindWindowW, asked to come forward.
    bool standIn = false;
    // Dialog item class atom of the template format (0x0080 button, ...), 0 for none.
    WORD atom = 0;
};

// The class registered under `name` (case-insensitive), built-in or the program's, or null.
const WindowClass* FindClass(std::u16string_view name);
// The built-in class with dialog-template atom `atom`, or null.
const WindowClass* FindClassAtom(WORD atom);

// Registers a built-in class for the life of the process; a static object of this type in a
// control's file is all it takes to add a control.
class BuiltinClass {
public:
    explicit BuiltinClass(WindowClass cls);
    const WindowClass& cls() const { return *cls_; }

private:
    const WindowClass* cls_;
};

// The window's own record, for the window procedures of built-in classes.
template <typename T>
T* DataOf(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->Data<T>() : nullptr;
}

}  // namespace kalvora::ui

// The window manager's face to the runtime, the presenters and tests.
#pragma once

#include <string>

#include "host/api/window.h"
#include "host/screen/canvas.h"
#include "host/screen/presenter.h"

namespace kalvora::ui {

// Shows the window system through `presenter` (owned by the caller) and takes input from it.
// Without a presenter, windows and messages work but a wait for input finds none and closes
// what is open.
void Attach(screen::Presenter* presenter);
void Detach();
// Forgets every window, class, message and hot key (for tests).
void Reset();
// The screen size in cells when no presenter says otherwise.
void SetScreenSize(int cols, int rows);

// Draws the window tree onto `canvas` (resized to the screen).
void Render(screen::Canvas& canvas);

// The first (bottom) modal dialog: the program's main screen.
HWND MainDialog();
// True once a host action (menu TEXT) found nothing to act on: the run was misused.
bool HostActionFailed();
// The whole text of an edit control (for tests and benchmarks).
std::u16string EditTextOf(HWND edit);

}  // namespace kalvora::ui

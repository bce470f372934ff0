// The message queue and loop, the wait for input, the presenter attached, and hot keys.

#include <algorithm>
#include <chrono>

#include "host/api/kernel.h"
#include "host/kernel/clock.h"
#include "host/kernel/event_loop.h"
#include "host/kernel/published.h"
#include "host/kernel/trace.h"
#include "host/kernel/utf.h"
#include "host/kernel/wait.h"
#include "host/ui/internal.h"
#include "host/ui/ui.h"
#include "host/ui/window_class.h"

namespace kalvora::ui {

namespace {

// How long until the title bar's clock shows the next minute: the device clock's minute, which a
// time setting moves away from the Linux clock's.
std::chrono::milliseconds UntilNextMinute() {
    using namespace std::chrono;
    const auto now = kernel::DeviceNow().time_since_epoch();
    const auto into = duration_cast<milliseconds>(now % minutes(1));
    return minutes(1) - into + milliseconds(5);
}

// The title clock's minute is a timer of the loop while frames are seen; it is set again at
// each wait, since a time setting may have moved the device clock meanwhile.
void ArmMinute() {
    State& s = S();
    kernel::EventLoop& loop = kernel::EventLoop::Main();
    if (!s.presenter->WantsFrames()) {
        loop.Remove(std::exchange(s.minuteTimer, 0));
        return;
    }
    const auto due = kernel::EventLoop::Clock::now() + UntilNextMinute();
    if (!loop.MoveTo(s.minuteTimer, due))
        s.minuteTimer = loop.At(due, [] {
            S().minuteTimer = 0;
            MarkDirty();  // the clock: redraw it
        });
}

// Blocks until input came and was turned into messages (or the presenter has none to give).
// The one wait is the loop's: the presenter's input, its Esc deadline, the published windows'
// sockets and the title clock's minute are its sources.
void WaitForInput() {
    State& s = S();
    for (;;) {
        Refresh(true);
        if (!s.presenter) {
            // Nothing can ever arrive: ask whatever is open to close.
            DeliverInput(screen::MakeInput(screen::Input::Kind::Close));
            return;
        }
        if (s.inputs.empty()) {
            ArmMinute();
            kernel::EventLoop::Main().WaitOnce();
        }
        while (!s.inputs.empty()) {
            if (HoldForMainDialog(s.inputs.front())) return;
            const screen::Input input = std::move(s.inputs.front());
            s.inputs.pop_front();
            DeliverInput(input);
            if (!s.queue.empty() || s.quit) return;
        }
    }
}

}  // namespace

void Attach(screen::Presenter* presenter) {
    Detach();
    State& s = S();
    s.presenter = presenter;
    if (presenter) {
        const auto size = presenter->Size();
        s.screenCols = size.x;
        s.screenRows = size.y;
        presenter->Connect(kernel::EventLoop::Main(), [](screen::Input in) { S().inputs.push_back(std::move(in)); });
    }
    wait::SetListener([] {
        // While the program waits it reads no input; a new screen size is laid out at once.
        State& state = S();
        bool resized = false;
        if (state.presenter) {
            if (const auto size = state.presenter->Poll()) {
                resized = true;
                ApplyScreenSize(size->x, size->y);
            }
        }
        MarkDirty();  // the status row's progress
        Refresh(resized);
    });
    Invalidate();
}

void Detach() {
    wait::SetListener(nullptr);
    State& s = S();
    // The presenter stays connected until it ends (it may be gone already): its inputs are no
    // longer taken.
    kernel::EventLoop::Main().Remove(std::exchange(s.minuteTimer, 0));
    s.presenter = nullptr;
    s.inputs.clear();
}

void Reset() {
    Detach();
    State& s = S();
    for (const Window& w : s.windows)
        kalvora::kernel::EventLoop::Main().Remove(w.publishedWatch);
    // The table keeps counting generations, so that no handle given so far finds a later window.
    WindowTable windows = std::move(s.windows);
    windows.Clear();
    s = State{};
    s.windows = std::move(windows);
}

void SetScreenSize(int cols, int rows) {
    S().screenCols = cols;
    S().screenRows = rows;
    Relayout();
}

}  // namespace kalvora::ui

using namespace kalvora::ui;

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd && !Find(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    S().queue.push_back(MSG{hwnd, msg, wParam, lParam, GetTickCount(), POINT{}});
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    S().quit = true;
    S().quitCode = exitCode;
}

BOOL GetMessageW(MSG* msg, HWND, UINT, UINT) {
    State& s = S();
    for (;;) {
        if (!s.queue.empty()) {
            *msg = s.queue.front();
            s.queue.pop_front();
            return TRUE;
        }
        if (s.quit) {
            s.quit = false;
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quitCode), 0, GetTickCount(), POINT{}};
            return FALSE;
        }
        WaitForInput();
    }
}

BOOL TranslateMessage(const MSG*) {
    return TRUE;
}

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

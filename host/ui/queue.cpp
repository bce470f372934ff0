// The message queue and loop, the wait for input, screen refresh, and hot keys.

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "host/api/kernel.h"
#include "host/kernel/clock.h"
#include "host/kernel/published.h"
#include "host/kernel/trace.h"
#include "host/kernel/utf.h"
#include "host/kernel/wait.h"
#include "host/ui/internal.h"
#include "host/ui/ui.h"

namespace kalvora::ui {

namespace {

using Ms = std::chrono::milliseconds;
std::chrono::steady_clock::time_point g_lastFrame;

void HandleForegroundRequests() {
    for (HWND h : S().published) {
        const Window* w = Find(h);
        if (w && w->published && w->published->TakeForegroundRequests() > 0) {
            trace::Line("foreground %s %s", kernel::ToUtf8(w->className).c_str(), kernel::ToUtf8(w->text).c_str());
            Invalidate();
        }
    }
}

// Milliseconds until the title bar's clock shows the next minute: the device clock's minute,
// which a time setting moves away from the Linux clock's.
int UntilNextMinute() {
    using namespace std::chrono;
    const auto now = kernel::DeviceNow().time_since_epoch();
    const auto into = duration_cast<milliseconds>(now % minutes(1));
    return static_cast<int>((minutes(1) - into).count()) + 5;
}

// Hands the published windows' descriptors to the presenter to wait on with its input; true
// when it waits on all of them, so that a key costs the one wait for it. Follows windows that
// come and go.
bool PresenterWatchesPublished() {
    State& s = S();
    if (s.watchRefused) return false;
    static std::vector<int> fds;
    fds.clear();
    for (HWND h : s.published)
        if (const Window* w = Find(h); w && w->published) fds.push_back(w->published->fd());
    if (fds == s.watched) return true;
    for (int fd : s.watched)
        if (std::find(fds.begin(), fds.end(), fd) == fds.end()) s.presenter->Watch(fd, false);
    for (int fd : fds)
        if (std::find(s.watched.begin(), s.watched.end(), fd) == s.watched.end() && !s.presenter->Watch(fd, true)) {
            for (int on : fds)
                s.presenter->Watch(on, false);
            s.watched.clear();
            s.watchRefused = true;
            return false;
        }
    s.watched = fds;
    return true;
}

// Blocks until input came and was turned into messages (or the presenter has none to give).
void WaitForInput() {
    State& s = S();
    for (;;) {
        Refresh(true);
        if (!s.presenter) {
            // Nothing can ever arrive: ask whatever is open to close.
            DeliverInput(screen::MakeInput(screen::Input::Kind::Close));
            return;
        }
        const int inputFd = s.presenter->InputFd();
        if (inputFd >= 0 && PresenterWatchesPublished()) {
            // One wait, in the presenter: it ends with input, a published window's request or
            // the minute the title's clock turns.
            if (auto input = s.presenter->Read(Ms(UntilNextMinute()))) {
                DeliverInput(*input);
                if (!s.queue.empty() || s.quit) return;
                continue;
            }
            if (!s.published.empty()) HandleForegroundRequests();
            MarkDirty();  // the clock, when the minute turned
            continue;
        }
        // Kept from wait to wait; unused once the input is delivered, which may wait in a loop of its own.
        static std::vector<pollfd> fds;
        fds.clear();
        for (HWND h : s.published)
            if (const Window* w = Find(h); w && w->published) fds.push_back({w->published->fd(), POLLIN, 0});
        // The title's clock turns a minute only in the frames of a presenter that is waited on;
        // one without a descriptor is asked again every 100 ms and reads no clock for it.
        int timeout = 100;
        if (inputFd >= 0) {
            timeout = UntilNextMinute();
            fds.push_back({inputFd, POLLIN, 0});
        }
        bool inputReady = inputFd < 0;
        if (!fds.empty()) {
            const int n = ::poll(fds.data(), fds.size(), inputFd >= 0 ? timeout : 0);
            // Only a published window's own descriptor brings foreground requests.
            const size_t published = fds.size() - (inputFd >= 0 ? 1 : 0);
            if (n > 0 && std::any_of(fds.begin(), fds.begin() + static_cast<ptrdiff_t>(published),
                                     [](const pollfd& f) { return f.revents != 0; }))
                HandleForegroundRequests();
            if (inputFd >= 0) inputReady = n > 0 && (fds.back().revents != 0);
        }
        if (inputReady) {
            auto input = s.presenter->Read(inputFd >= 0 ? Ms(0) : Ms(timeout));
            if (input) {
                DeliverInput(*input);
                if (!s.queue.empty() || s.quit) return;
                continue;
            }
        }
        if (inputFd >= 0 && !inputReady) MarkDirty();  // the minute turned: redraw the clock
    }
}

}  // namespace

void Invalidate() {
    S().dirty = true;
    S().wholeScreen = true;
}

void MarkDirty() {
    S().dirty = true;
}

void InvalidateCells(int x, int y, int width, int height) {
    State& s = S();
    s.dirty = true;
    if (s.wholeScreen) return;
    if (s.damage.size() != static_cast<size_t>(s.screenRows))
        s.damage.assign(static_cast<size_t>(s.screenRows), {0, 0});
    const int x0 = std::max(x, 0), x1 = std::min(x + width, s.screenCols);
    if (x0 >= x1) return;
    for (int row = std::max(y, 0); row < std::min(y + height, s.screenRows); ++row) {
        auto& span = s.damage[static_cast<size_t>(row)];
        span = span.first >= span.second ? std::pair{x0, x1}
                                         : std::pair{std::min(span.first, x0), std::max(span.second, x1)};
    }
}

void Refresh(bool force) {
    State& s = S();
    if (!s.presenter || !s.dirty) return;
    // A forced frame (the loop's, before it waits) reads the clock only once it is out, off the
    // way from a key to the screen; it starts the slice that throttles the frames of waits.
    if (!force && std::chrono::steady_clock::now() - g_lastFrame < wait::kSlice) return;
    if (!s.presenter->WantsFrames()) {
        g_lastFrame = std::chrono::steady_clock::now();
        s.presenter->Idle();
        return;
    }
    s.dirty = false;
    static screen::Canvas canvas;
    RenderChanged(canvas);
    s.presenter->Present(canvas);
    canvas.Settle();
    g_lastFrame = std::chrono::steady_clock::now();
}

void Attach(screen::Presenter* presenter) {
    State& s = S();
    s.presenter = presenter;
    s.watched.clear();
    s.watchRefused = false;
    if (presenter) {
        const auto size = presenter->Size();
        s.screenCols = size.x;
        s.screenRows = size.y;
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
    S().presenter = nullptr;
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

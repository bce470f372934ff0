// A presenter shows rendered frames and turns its input into abstract input events. Two exist:
// the terminal presenter (ncurses) and the headless one (script in, log and screen dumps out).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/kernel/event_loop.h"
#include "host/screen/canvas.h"

namespace kalvora::screen {

enum class Key : uint8_t {
    SoftLeft,   // F1 (also '[')
    SoftRight,  // F2 (also ']')
    Action,     // Enter
    Back,       // Backspace
    Escape,     // Esc: Back, but Cancel where Back would reach a field (it never deletes text)
    Tab,        // Tab: the next field, as Down
    BackTab,    // Shift-Tab: the previous field, as Up
    Up,
    Down,
    Left,
    Right,
    PageUp,
    PageDown,
    Home,
    End,
    Char,  // a printable character, in Input::ch
};

struct Input {
    enum class Kind : uint8_t {
        Key,     // key (and ch for Key::Char)
        Click,   // a mouse click at cell (x, y)
        Wheel,   // the mouse wheel turned `delta` notches (negative: up, away from the user) at (x, y)
        Resize,  // the screen is now x columns by y rows
        Close,   // a close request (SIGINT, SIGTERM, SIGHUP, end of script)
        // Host actions of the headless script:
        Command,  // post WM_COMMAND with wParam `command` to the main dialog
        Menu,     // choose the item `text` of the foreground dialog's left soft-key menu
        Dump,     // print the rendered screen
    };
    Kind kind = Kind::Key;
    Key key = Key::Char;
    char32_t ch = 0;
    int x = 0;
    int y = 0;
    int delta = 0;
    uint64_t command = 0;
    std::u16string text;
    // Command, Menu: an action of the command line (--command, --menu), meant for the main
    // dialog: a dialog the previous action left open is closed first, as Back would close it.
    bool forMainDialog = false;
};

inline Input MakeKey(Key key, char32_t ch = 0) {
    Input in;
    in.kind = Input::Kind::Key;
    in.key = key;
    in.ch = ch;
    return in;
}

inline Input MakeInput(Input::Kind kind) {
    Input in;
    in.kind = kind;
    return in;
}

// Marks the command line's actions among `inputs` as meant for the main dialog.
inline void MarkForMainDialog(std::vector<Input>& inputs) {
    for (Input& in : inputs)
        in.forMainDialog = in.kind == Input::Kind::Command || in.kind == Input::Kind::Menu;
}

// Where a presenter hands the inputs it makes, in order: the window system's input queue.
using InputSink = std::function<void(Input)>;

class Presenter {
public:
    virtual ~Presenter() = default;

    // Size of the screen in cells.
    virtual Point Size() const = 0;
    // Shows a frame. Called after every change that the window system makes visible, throttled
    // by the caller during long waits.
    virtual void Present(const Canvas& canvas) = 0;
    // Registers the presenter's sources with `loop` (its input descriptor, its Esc deadline, its
    // signals, a script's pauses) and hands each input they make to `push`. The window system
    // runs the loop only while it waits for input. Until Disconnect (or the presenter's end).
    virtual void Connect(kernel::EventLoop& loop, InputSink push) = 0;
    // Removes what Connect registered.
    virtual void Disconnect() {}
    // Text the program appended to its log (UTF-16), for presenters that mirror it.
    virtual void LogAppended(std::u16string_view) {}
    // Called during long waits, while the program reads no input: looks for what cannot wait
    // for the end of the wait. Returns the new screen size when it changed since the last frame
    // (the Resize input that reports it still follows).
    virtual std::optional<Point> Poll() { return std::nullopt; }
    // False while no frame would be seen (the headless presenter between screen dumps): the
    // window system then renders nothing and calls Idle() where it would have presented, and
    // keeps the screen marked for the next frame that is wanted.
    virtual bool WantsFrames() const { return true; }
    virtual void Idle() {}
};

// A presenter around another that hands it every call; wrappers derive from it and override
// only what they add, so that none of the inner presenter's answers is lost on the way.
class ForwardingPresenter : public Presenter {
public:
    explicit ForwardingPresenter(std::unique_ptr<Presenter> inner) : inner_(std::move(inner)) {}
    Point Size() const override { return inner_->Size(); }
    void Present(const Canvas& canvas) override { inner_->Present(canvas); }
    void Connect(kernel::EventLoop& loop, InputSink push) override { inner_->Connect(loop, std::move(push)); }
    void Disconnect() override { inner_->Disconnect(); }
    void LogAppended(std::u16string_view text) override { inner_->LogAppended(text); }
    std::optional<Point> Poll() override { return inner_->Poll(); }
    bool WantsFrames() const override { return inner_->WantsFrames(); }
    void Idle() override { inner_->Idle(); }

protected:
    Presenter& inner() const { return *inner_; }

private:
    std::unique_ptr<Presenter> inner_;
};

// Input made on demand, one piece at each wait of the loop, for presenters that have no
// descriptor of their own (test doubles, canned actions): Next() is asked at every wait until it
// gives nothing, and again at the next wait.
class PolledInput {
public:
    PolledInput() = default;
    PolledInput(const PolledInput&) = delete;
    PolledInput& operator=(const PolledInput&) = delete;
    ~PolledInput() { Stop(); }

    void Start(kernel::EventLoop& loop, std::function<std::optional<Input>()> next, InputSink push) {
        Stop();
        loop_ = &loop;
        next_ = std::move(next);
        push_ = std::move(push);
        Arm();
    }
    void Stop() {
        if (loop_) loop_->Remove(timer_);
        loop_ = nullptr;
        timer_ = 0;
    }

private:
    // Next() may run a modal loop of its own, which waits here too and asks again.
    void Arm() {
        timer_ = loop_->EveryWait([this] {
            if (auto in = next_()) push_(std::move(*in));
        });
    }
    kernel::EventLoop* loop_ = nullptr;
    kernel::EventLoop::Id timer_ = 0;
    std::function<std::optional<Input>()> next_;
    InputSink push_;
};

}  // namespace kalvora::screen

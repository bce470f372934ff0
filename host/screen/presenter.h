// A presenter shows rendered frames and turns its input into abstract input events. Two exist:
// the terminal presenter (ncurses) and the headless one (script in, log and screen dumps out).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

class Presenter {
public:
    virtual ~Presenter() = default;

    // Size of the screen in cells.
    virtual Point Size() const = 0;
    // Shows a frame. Called after every change that the window system makes visible, throttled
    // by the caller during long waits.
    virtual void Present(const Canvas& canvas) = 0;
    // Waits up to timeout for input; nullopt when none came. A negative timeout waits forever.
    virtual std::optional<Input> Read(std::chrono::milliseconds timeout) = 0;
    // A descriptor that becomes readable when input may be ready, or -1. Lets the window system
    // wait on it together with its other sources.
    virtual int InputFd() const { return -1; }
    // Asks the presenter to wait on `fd` as well (or no longer, with `on` false), so that the
    // caller can wait in Read alone: Read then returns nullopt before its time-out once `fd` is
    // readable. False when the presenter cannot (the caller waits on both itself).
    virtual bool Watch(int /*fd*/, bool /*on*/) { return false; }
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
    std::optional<Input> Read(std::chrono::milliseconds timeout) override { return inner_->Read(timeout); }
    int InputFd() const override { return inner_->InputFd(); }
    bool Watch(int fd, bool on) override { return inner_->Watch(fd, on); }
    void LogAppended(std::u16string_view text) override { inner_->LogAppended(text); }
    std::optional<Point> Poll() override { return inner_->Poll(); }
    bool WantsFrames() const override { return inner_->WantsFrames(); }
    void Idle() override { inner_->Idle(); }

protected:
    Presenter& inner() const { return *inner_; }

private:
    std::unique_ptr<Presenter> inner_;
};

}  // namespace kalvora::screen

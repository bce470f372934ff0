// A test-only program around the terminal presenter: draws a screen in the shape Kalvora's
// (title bar, a log, a framed dialog with an edit field, status row, soft keys) and writes every
// input it receives into the log, so that tests in tmux can see what a key became.
//
// Keys with a meaning of their own: 'q' ends (exit 0), 'c' crashes (abort), 'e' moves the
// caret into the field and back, 'u' logs a line of non-ASCII text, 's' stops reading input for
// ten seconds. A close request ends with
// exit 0. Before the screen opens it prints "before-demo"; after it closed, "after-demo" and
// whether the terminal modes came back as they were.
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>

#include "host/screen/terminal/terminal.h"

namespace {

using kalvora::screen::Canvas;
using kalvora::screen::Input;
using kalvora::screen::Key;
using kalvora::screen::Presenter;
using kalvora::screen::Style;

const char* KeyName(Key key) {
    static const char* const kNames[] = {"SoftLeft", "SoftRight", "Action", "Back", "Escape", "Tab",
                                         "BackTab",  "Up",        "Down",   "Left", "Right",  "PageUp",
                                         "PageDown", "Home",      "End",    "Char"};
    return kNames[static_cast<int>(key)];
}

std::string Describe(const Input& in) {
    char text[64];
    switch (in.kind) {
    case Input::Kind::Key:
        if (in.key == Key::Char)
            std::snprintf(text, sizeof text, "char U+%04X", static_cast<unsigned>(in.ch));
        else
            std::snprintf(text, sizeof text, "key %s", KeyName(in.key));
        return text;
    case Input::Kind::Click: std::snprintf(text, sizeof text, "click %d,%d", in.x, in.y); return text;
    case Input::Kind::Wheel: std::snprintf(text, sizeof text, "wheel %d at %d,%d", in.delta, in.x, in.y); return text;
    case Input::Kind::Resize: std::snprintf(text, sizeof text, "resize %dx%d", in.x, in.y); return text;
    case Input::Kind::Close: return "close";
    default: return "other";
    }
}

struct Demo {
    std::deque<std::u16string> log;
    bool caretInField = false;
    int events = 0;

    // Adds one line of UTF-8 text.
    void Add(const std::string& line) {
        std::u16string text;
        for (size_t i = 0; i < line.size();) {
            const auto lead = static_cast<unsigned char>(line[i]);
            const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t cp = n == 1 ? lead : lead & (0x3F >> (n - 1));
            for (size_t k = 1; k < n && i + k < line.size(); ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
            i += n;
            if (cp >= 0x10000) {
                text += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                text += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                text += static_cast<char16_t>(cp);
            }
        }
        log.push_back(std::move(text));
        if (log.size() > 200) log.pop_front();
    }

    void Draw(Presenter& presenter) const {
        const auto size = presenter.Size();
        Canvas canvas(size.x, size.y);
        const int w = size.x, h = size.y;
        canvas.Fill(0, 0, w, 1, U' ', Style::Title);
        canvas.Text(0, 0, std::string_view("Demo"), Style::Title, w);
        canvas.Text(w - 5, 0, std::string_view("12:34"), Style::Title, 5);
        // The log: rows 1 .. h-3, the newest line at the bottom.
        const int logRows = std::max(h - 3, 0);
        const int first = std::max(static_cast<int>(log.size()) - logRows, 0);
        const int shown = static_cast<int>(log.size()) - first;
        for (int i = first, y = 1 + logRows - shown; i < static_cast<int>(log.size()); ++i, ++y)
            canvas.Text(0, y, log[i], Style::Normal, w);
        // A small framed dialog at the right with a caption and a field.
        const int bx = std::max(w - 24, 0), by = 2;
        canvas.Fill(bx, by, 22, 5, U' ', Style::Normal);
        canvas.Put(bx, by, U'┌', Style::Frame);
        canvas.Put(bx + 21, by, U'┐', Style::Frame);
        canvas.Put(bx, by + 4, U'└', Style::Frame);
        canvas.Put(bx + 21, by + 4, U'┘', Style::Frame);
        canvas.Fill(bx + 1, by, 20, 1, U'─', Style::Frame);
        canvas.Fill(bx + 1, by + 4, 20, 1, U'─', Style::Frame);
        canvas.Fill(bx, by + 1, 1, 3, U'│', Style::Frame);
        canvas.Fill(bx + 21, by + 1, 1, 3, U'│', Style::Frame);
        canvas.Text(bx + 2, by, std::string_view(" Box "), Style::Frame, 8);
        canvas.Text(bx + 2, by + 1, std::string_view("Field:"), Style::Normal, 8);
        canvas.Fill(bx + 2, by + 2, 18, 1, U' ', Style::Field);
        canvas.Text(bx + 2, by + 2, std::string_view("abc"), Style::Field, 18);
        canvas.Text(bx + 2, by + 3, std::string_view("Chosen"), Style::Selected, 18);
        if (caretInField) canvas.caret = kalvora::screen::Point{bx + 5, by + 2};
        // Bottom strip: status row and soft keys.
        char status[64];
        std::snprintf(status, sizeof status, "events %d, screen %dx%d", events, w, h);
        canvas.Fill(0, h - 2, w, 1, U' ', Style::Status);
        canvas.Text(0, h - 2, std::string_view(status), Style::Status, w);
        canvas.Fill(w - 6, h - 2, 4, 1, U' ', Style::Progress);
        canvas.Fill(0, h - 1, w, 1, U' ', Style::SoftKey);
        canvas.Text(0, h - 1, std::string_view("Menu"), Style::SoftKey, w);
        canvas.Text(w - 4, h - 1, std::string_view("Help"), Style::SoftKey, 4);
        presenter.Present(canvas);
    }
};

}  // namespace

int main() {
    std::printf("before-demo\n");
    std::fflush(stdout);
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    int code = 0;
    {
        kalvora::kernel::EventLoop loop;  // outlives the presenter connected to it
        auto made = kalvora::screen::MakeTerminalPresenter();
        if (!made) {
            std::fprintf(stderr, "terminal_demo: %s\n", made.error().c_str());
            return 2;
        }
        Presenter& presenter = **made;
        if (const char* pidFile = std::getenv("KALVORA_DEMO_PIDFILE")) std::ofstream(pidFile) << getpid() << "\n";
        Demo demo;
        demo.Add("ready");
        demo.Draw(presenter);
        // As the window system waits: the loop's one wait, then each input the presenter handed over.
        std::deque<Input> inputs;
        int pageUps = 0, others = 0;
        presenter.Connect(loop, [&](Input in) { inputs.push_back(std::move(in)); });
        for (bool running = true; running;) {
            if (inputs.empty()) loop.WaitOnce();
            if (inputs.empty()) continue;
            const std::optional<Input> in = std::move(inputs.front());
            inputs.pop_front();
            ++demo.events;
            if (in->kind == Input::Kind::Key && in->key == Key::PageUp)
                ++pageUps;
            else
                ++others;
            demo.Add(Describe(*in));
            if (in->kind == Input::Kind::Close) running = false;
            if (in->kind == Input::Kind::Key && in->key == Key::Char) {
                if (in->ch == U'q') running = false;
                if (in->ch == U'c') std::abort();
                if (in->ch == U'e') demo.caretInField = !demo.caretInField;
                if (in->ch == U'u') demo.Add("Zürich €5 ─│ ▒ 中");
                if (in->ch == U'p') {  // what came so far: the page keys and everything else
                    --others;          // not this one
                    demo.Add("tally " + std::to_string(pageUps) + " PageUp, " + std::to_string(others) + " other");
                }
                if (in->ch == U'S') {  // busy for two seconds, as a slow step on a long log
                    demo.Add("slow");
                    demo.Draw(presenter);
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                    while (std::chrono::steady_clock::now() < end)
                        usleep(20000);
                }
                if (in->ch == U's') {  // busy, like a program inside a long blocking call
                    demo.Add("busy");
                    demo.Draw(presenter);
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (std::chrono::steady_clock::now() < end)
                        usleep(100000);  // signals cut single sleeps short
                }
            }
            demo.Draw(presenter);
        }
    }
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    const bool same = before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
                      before.c_lflag == after.c_lflag && before.c_cflag == after.c_cflag;
    std::printf("after-demo modes %s\n", same ? "restored" : "changed");
    return code;
}

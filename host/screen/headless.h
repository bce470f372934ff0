// The headless presenter: input from a script, the log mirrored to stdout as UTF-8, the screen
// printed on request. Script lines, each delivered when the program next waits for input:
//   key NAME...   F1 F2 UP DOWN LEFT RIGHT ENTER BACK ESC TAB BTAB PGUP PGDN HOME END, or one character
//   type TEXT     the characters of TEXT
//   menu TEXT     choose TEXT in the foreground dialog's soft-key menu
//   command N     WM_COMMAND with wParam N (decimal or 0x hex) to the main dialog
//   wait MS       let MS milliseconds pass
//   screen        print the screen between "--- screen ---" and "--- end ---"
//   close         a close request
// Empty lines and lines starting with '#' are skipped. At the end of the script every later
// wait for input is a close request. A line is at most kMaxLine bytes: a longer one (or input
// that never ends a line, such as /dev/zero) ends the run with status 2 as soon as the limit is
// passed, without reading further.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/screen/presenter.h"

namespace kalvora::screen {

class HeadlessPresenter final : public Presenter {
public:
    // `preset` lines run first (from --menu and --command, their actions marked for the main
    // dialog); then the script read from `scriptFd` (-1: none). `out` receives the log mirror
    // and screen dumps.
    HeadlessPresenter(int cols, int rows, std::vector<std::string> preset, int scriptFd, std::FILE* out);

    ~HeadlessPresenter() override { Disconnect(); }

    Point Size() const override { return Point{cols_, rows_}; }
    // Nobody sees a frame here but the screen dumps: a `screen` line is handed to the window
    // system as a Dump input, and only then does it render the one frame that is printed.
    bool WantsFrames() const override { return dumpWanted_; }
    void Present(const Canvas& canvas) override;
    // Called at most every 50 ms while the program is busy: the log mirror is flushed then, and
    // whenever the program waits for input, so lines appear as they come without a write per line.
    void Idle() override { Flush(); }
    void Connect(kernel::EventLoop& loop, InputSink push) override;
    void Disconnect() override;
    void LogAppended(std::u16string_view text) override;

    // The first SIGINT, SIGTERM or SIGHUP is a close request (from then on every wait for input
    // is one); the second ends the process at once. Installed by the runtime.
    static void CatchCloseSignals();

    // Parses one script line into inputs. False (with `error` set) for a line that is no script.
    static constexpr size_t kMaxLine = 64 * 1024;

    static bool ParseLine(std::string_view line, std::vector<Input>& inputs, std::chrono::milliseconds& wait,
                          bool& dump, std::string& error);

private:
    // What the script gives now: an input, or a pause until `until`, or nothing until more of
    // the script has been read.
    struct Step {
        std::optional<Input> input;
        std::optional<std::chrono::steady_clock::time_point> until;
        bool needScript = false;
    };
    Step Next();
    // The next whole line (or the last, unended one at the end), valid until the next call;
    // false when the bytes read so far end inside a line.
    bool NextLine(std::string_view& line);
    // One read of the script (readable: it does not block).
    void ReadScript();
    void Schedule(kernel::EventLoop::Clock::time_point when);
    void RunStep();
    void Dump(const Canvas& canvas);
    // Flushes the mirror's output when some was written since the last flush.
    void Flush();
    bool Buffered() const { return head_ < buffer_.size(); }

    int cols_, rows_;
    std::deque<std::string> preset_;
    std::string presetLine_;  // the preset line taken last
    int fd_;
    // Script bytes read but not yet taken: the lines from head_ on. Bytes before searched_ hold
    // no line break, so each byte is searched once however long its line.
    std::string buffer_;
    size_t head_ = 0;
    size_t searched_ = 0;
    bool eof_ = false;
    std::FILE* out_;
    bool dumpWanted_ = false;
    // Inputs of the last line, from pendingHead_ on.
    std::vector<Input> pending_;
    size_t pendingHead_ = 0;
    bool pausing_ = false;  // a `wait` line holds the next line back until waitUntil_
    std::chrono::steady_clock::time_point waitUntil_{};
    unsigned lineNumber_ = 0;
    bool atLineStart_ = true;  // the mirror's output so far ends a line (or is empty)
    std::string mirror_;       // the bytes of one log append, kept to reuse its storage
    bool unflushed_ = false;   // the mirror wrote to `out_` since its last flush

    kernel::EventLoop* loop_ = nullptr;
    InputSink push_;
    kernel::EventLoop::Id timer_ = 0;        // the next step: at every wait, or at a pause's end
    bool everyWait_ = false;                 // timer_ runs at every wait
    kernel::EventLoop::Id scriptWatch_ = 0;  // while the step waits for more of the script
    kernel::EventLoop::Id closeWatch_ = 0;   // the close signals' pipe
};

}  // namespace kalvora::screen

#include "host/screen/headless.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <thread>

#include "host/kernel/numbers.h"
#include "host/kernel/visible.h"
#include "host/kernel/wait.h"

namespace kalvora::screen {

namespace {

using kernel::FromUtf8;

// One code point of UTF-8 text (U+FFFD for an ill-formed sequence), advancing `at` past it.
char32_t NextUtf8(std::string_view text, size_t& at) {
    const char32_t cp = kernel::DecodeUtf8At(text, at);
    return cp == kernel::kIllFormed ? kernel::kReplacementChar : cp;
}

// Appends the input of a key, made in the place it keeps (an input is 80 bytes, with a string).
void AddKey(std::vector<Input>& inputs, Key key, char32_t ch = 0) {
    Input& in = inputs.emplace_back();
    in.kind = Input::Kind::Key;
    in.key = key;
    in.ch = ch;
}

// Appends the key named `name`; false when it names none.
bool AddKeyByName(std::string_view name, std::vector<Input>& inputs) {
    static const struct {
        const char* name;
        Key key;
    } keys[] = {{"F1", Key::SoftLeft}, {"F2", Key::SoftRight},  {"UP", Key::Up},        {"DOWN", Key::Down},
                {"LEFT", Key::Left},   {"RIGHT", Key::Right},   {"ENTER", Key::Action}, {"BACK", Key::Back},
                {"PGUP", Key::PageUp}, {"PGDN", Key::PageDown}, {"HOME", Key::Home},    {"END", Key::End},
                {"ESC", Key::Escape},  {"TAB", Key::Tab},       {"BTAB", Key::BackTab}};
    for (const auto& k : keys)
        if (name == k.name) {
            AddKey(inputs, k.key);
            return true;
        }
    size_t at = 0;
    const char32_t ch = name.empty() ? 0 : NextUtf8(name, at);
    if (!name.empty() && at == name.size()) {
        AddKey(inputs, Key::Char, ch);
        return true;
    }
    return false;
}

}  // namespace

HeadlessPresenter::HeadlessPresenter(int cols, int rows, std::vector<std::string> preset, int scriptFd, std::FILE* out)
    : cols_(cols), rows_(rows), preset_(preset.begin(), preset.end()), fd_(scriptFd), eof_(scriptFd < 0), out_(out) {
    std::setvbuf(out_, nullptr, _IOFBF, 1 << 16);
}

void HeadlessPresenter::Present(const Canvas& canvas) {
    if (dumpWanted_) {
        dumpWanted_ = false;
        Dump(canvas);
    }
    Flush();
}

void HeadlessPresenter::CatchCloseSignals() {
    wait::CatchCloseSignals();
}

bool HeadlessPresenter::ParseLine(std::string_view raw, std::vector<Input>& inputs, std::chrono::milliseconds& wait,
                                  bool& dump, std::string& error) {
    // Comments and blank lines are skipped before anything is copied: a long one costs one pass.
    std::string_view view = raw;
    while (!view.empty() && (view.back() == '\r' || view.back() == ' ' || view.back() == '\t'))
        view.remove_suffix(1);
    size_t start = view.find_first_not_of(" \t");
    if (start == std::string_view::npos || view[start] == '#') return true;
    // Views into the line: a verb and its words are compared where they lie.
    const std::string_view line = view.substr(start);
    const size_t space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (verb == "key") {
        size_t pos = 0;
        bool any = false;
        while (pos < rest.size()) {
            size_t end = rest.find(' ', pos);
            if (end == std::string_view::npos) end = rest.size();
            if (end > pos) {
                if (!AddKeyByName(rest.substr(pos, end - pos), inputs)) {
                    error = "unknown key '" + kernel::Quoted(rest.substr(pos, end - pos)) + "'";
                    return false;
                }
                any = true;
            }
            pos = end + 1;
        }
        if (!any) error = "key needs a key name";
        return any;
    }
    if (verb == "type") {
        for (size_t i = 0; i < rest.size();)
            AddKey(inputs, Key::Char, NextUtf8(rest, i));
        return true;
    }
    if (verb == "menu") {
        if (rest.empty()) {
            error = "menu needs an item's text";
            return false;
        }
        Input in = MakeInput(Input::Kind::Menu);
        in.text = FromUtf8(rest);
        inputs.push_back(std::move(in));
        return true;
    }
    if (verb == "command") {
        const auto n = kernel::ParseNumber(rest, 0xFFFFFFFFull);
        if (!n) {
            error = "command needs a number (decimal or 0x hex, at most 32 bits)";
            return false;
        }
        Input in = MakeInput(Input::Kind::Command);
        in.command = *n;
        inputs.push_back(std::move(in));
        return true;
    }
    if (verb == "wait") {
        const auto ms = kernel::ParseNumber(rest, 3600000);
        if (!ms) {
            error = "wait needs milliseconds (0 to 3600000)";
            return false;
        }
        wait = std::chrono::milliseconds(*ms);
        return true;
    }
    if (verb == "screen" && rest.empty()) {
        dump = true;
        return true;
    }
    if (verb == "close" && rest.empty()) {
        inputs.push_back(MakeInput(Input::Kind::Close));
        return true;
    }
    error = "unknown script line '" + kernel::Quoted(line) + "'";
    return false;
}

bool HeadlessPresenter::NextLine(std::string_view& line) {
    if (!preset_.empty()) {
        presetLine_ = std::move(preset_.front());
        preset_.pop_front();
        line = presetLine_;
        return true;
    }
    if (size_t nl = buffer_.find('\n', std::max(searched_, head_)); nl != std::string::npos) {
        line = std::string_view(buffer_).substr(head_, nl - head_);
        head_ = searched_ = nl + 1;
        return true;
    }
    searched_ = buffer_.size();
    if (buffer_.size() - head_ > kMaxLine) {
        // A line past the limit is not read to its end: what came of it is the line, which the
        // caller refuses for its length.
        line = std::string_view(buffer_).substr(head_);
        head_ = searched_ = buffer_.size();
        return true;
    }
    if (eof_ && Buffered()) {
        line = std::string_view(buffer_).substr(head_);
        head_ = searched_ = buffer_.size();
        return true;
    }
    return false;
}

void HeadlessPresenter::ReadScript() {
    // The lines already taken go before the buffer grows: it holds one unfinished line and
    // what a read brings.
    if (head_ > 0) {
        buffer_.erase(0, head_);
        searched_ -= head_;
        head_ = 0;
    }
    char chunk[65536];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        eof_ = true;
        return;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
}

HeadlessPresenter::Step HeadlessPresenter::Next() {
    using namespace std::chrono;
    // After a close signal every wait for input is a close request, as at the end of the
    // script: the program closes after the step it is in.
    if (wait::CloseRequested()) {
        pending_.clear();
        pendingHead_ = 0;
        return Step{MakeInput(Input::Kind::Close), std::nullopt, false};
    }
    for (;;) {
        if (pendingHead_ < pending_.size()) {
            // Moved once, into what is returned.
            Step step{std::move(pending_[pendingHead_++]), std::nullopt, false};
            if (pendingHead_ == pending_.size()) {
                pending_.clear();  // keeps its storage for the next line's inputs
                pendingHead_ = 0;
            }
            return step;
        }
        if (pausing_) {
            if (steady_clock::now() < waitUntil_) return Step{std::nullopt, waitUntil_, false};
            pausing_ = false;
        }
        std::string_view line;
        if (preset_.empty() && eof_ && !Buffered()) return Step{MakeInput(Input::Kind::Close), std::nullopt, false};
        const bool preset = !preset_.empty();
        if (!NextLine(line)) return Step{std::nullopt, std::nullopt, true};
        ++lineNumber_;
        // The line's inputs go straight to the queue of pending ones (empty here).
        milliseconds wait{-1};
        bool dump = false;
        std::string error;
        if (line.size() > kMaxLine) {
            std::fflush(out_);
            std::fprintf(stderr, "kalvora: script line %u is longer than %zu bytes\n", lineNumber_, kMaxLine);
            std::fflush(stderr);
            _exit(2);
        }
        if (!ParseLine(line, pending_, wait, dump, error)) {
            std::fflush(out_);
            std::fprintf(stderr, "kalvora: script line %u: %s\n", lineNumber_, error.c_str());
            std::fflush(stderr);
            _exit(2);
        }
        if (preset) MarkForMainDialog(pending_);
        if (wait.count() >= 0) {
            waitUntil_ = steady_clock::now() + wait;
            pausing_ = true;
        }
        if (dump) {
            // The window system renders the frame to print when it takes this input (Present).
            dumpWanted_ = true;
            pending_.push_back(MakeInput(Input::Kind::Dump));
        }
    }
}

void HeadlessPresenter::Connect(kernel::EventLoop& loop, InputSink push) {
    Disconnect();
    loop_ = &loop;
    push_ = std::move(push);
    if (const int fd = wait::CloseSignalFd(); fd >= 0)
        closeWatch_ = loop.Watch(fd, [this] {
            // The request stays (the pipe is never drained): from here on each wait is asked.
            loop_->Remove(std::exchange(closeWatch_, 0));
            Schedule(kernel::EventLoop::Clock::time_point{});
        });
    Schedule(kernel::EventLoop::Clock::time_point{});
}

void HeadlessPresenter::Disconnect() {
    if (loop_ == nullptr) return;
    for (kernel::EventLoop::Id id : {closeWatch_, scriptWatch_, timer_})
        loop_->Remove(id);
    closeWatch_ = scriptWatch_ = timer_ = 0;
    loop_ = nullptr;
}

// The next step runs at `when` (the epoch: at every wait, until a step has to wait itself).
void HeadlessPresenter::Schedule(kernel::EventLoop::Clock::time_point when) {
    const bool atEveryWait = when == kernel::EventLoop::Clock::time_point{};
    if (atEveryWait && timer_ != 0 && everyWait_) return;
    loop_->Remove(std::exchange(timer_, 0));
    everyWait_ = atEveryWait;
    if (atEveryWait)
        timer_ = loop_->EveryWait([this] { RunStep(); });
    else
        timer_ = loop_->At(when, [this] {
            timer_ = 0;
            RunStep();
        });
}

// One input at each wait for input, as the program asks for it; between them the script's
// pauses and the wait for more of the script are the loop's.
void HeadlessPresenter::RunStep() {
    Flush();
    Step step = Next();
    if (step.input) {
        push_(std::move(*step.input));
        Schedule(kernel::EventLoop::Clock::time_point{});
    } else if (step.until) {
        Schedule(*step.until);
    } else if (scriptWatch_ == 0) {
        loop_->Remove(std::exchange(timer_, 0));
        scriptWatch_ = loop_->Watch(fd_, [this] {
            loop_->Remove(std::exchange(scriptWatch_, 0));
            ReadScript();
            RunStep();
        });
    }
}

void HeadlessPresenter::Dump(const Canvas& canvas) {
    // A dump always starts on its own line, also after a log text that left its line open.
    std::string text = atLineStart_ ? "--- screen ---\n" : "\n--- screen ---\n";
    for (int y = 0; y < canvas.rows(); ++y) {
        std::string row = canvas.RowText(y);
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        text += kernel::VisibleUtf8(row, false);
        text += '\n';
    }
    text += "--- end ---\n";
    atLineStart_ = true;
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

void HeadlessPresenter::LogAppended(std::u16string_view text) {
    std::string& out = mirror_;
    out.clear();
    // One log line is one line of stdout: the program ends its lines with CR LF, and only that
    // pair ends one here. A lone LF or CR (a modem's text may carry them, in a centre's address or
    // a report's recipient) is shown as the other controls are, so that it cannot start a line
    // of its own that looks like the program's.
    auto plain = [](char16_t unit) { return (unit >= 0x20 && unit < 0x7F) || unit == u'\t'; };
    for (size_t i = 0; i < text.size();) {
        // Printable ASCII and tab go as they are, a run at a time.
        size_t end = i;
        while (end < text.size() && plain(text[end]))
            ++end;
        if (end > i) {
            const size_t at = out.size();
            out.resize(at + (end - i));
            std::transform(text.begin() + static_cast<ptrdiff_t>(i), text.begin() + static_cast<ptrdiff_t>(end),
                           out.begin() + static_cast<ptrdiff_t>(at),
                           [](char16_t unit) { return static_cast<char>(unit); });
            i = end;
            continue;
        }
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out.push_back('\n');
            i += 2;
            continue;
        }
        // Outside text reaches the log (modem answers, typed input): controls are shown, never sent.
        kernel::AppendVisible(out, kernel::NextCodePoint(text, i), false);
    }
    if (out.empty()) return;
    atLineStart_ = out.back() == '\n';
    std::fwrite(out.data(), 1, out.size(), out_);
    unflushed_ = true;
}

void HeadlessPresenter::Flush() {
    if (!unflushed_) return;
    unflushed_ = false;
    std::fflush(out_);
}

}  // namespace kalvora::screen

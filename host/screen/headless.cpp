#include "host/screen/headless.h"

#include <poll.h>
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

// A deadline `span` after its first use: only a wait that needs it reads the clock.
class HeadlessPresenter::Deadline {
public:
    // A negative span never ends.
    explicit Deadline(std::chrono::nanoseconds span) : span_(span) {}
    bool forever() const { return span_.count() < 0; }
    std::chrono::steady_clock::time_point at() {
        if (!set_) {
            at_ = forever() ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + span_;
            set_ = true;
        }
        return at_;
    }
    bool passed() {
        if (forever()) return false;
        const auto end = at();
        return std::chrono::steady_clock::now() >= end;
    }
    // Milliseconds left for poll(): -1 for ever, else at least 0.
    int PollTimeout() {
        if (forever()) return -1;
        const auto end = at();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<long long>(left.count(), 0, std::numeric_limits<int>::max()));
    }

private:
    std::chrono::nanoseconds span_;
    std::chrono::steady_clock::time_point at_{};
    bool set_ = false;
};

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
                    error = "unknown key '" + std::string(rest.substr(pos, end - pos)) + "'";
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
    error = "unknown script line '" + std::string(line) + "'";
    return false;
}

bool HeadlessPresenter::NextLine(std::string_view& line, Deadline& deadline) {
    if (!preset_.empty()) {
        presetLine_ = std::move(preset_.front());
        preset_.pop_front();
        line = presetLine_;
        return true;
    }
    for (;;) {
        if (size_t nl = buffer_.find('\n', std::max(searched_, head_)); nl != std::string::npos) {
            line = std::string_view(buffer_).substr(head_, nl - head_);
            head_ = searched_ = nl + 1;
            return true;
        }
        searched_ = buffer_.size();
        if (eof_) {
            if (!Buffered()) return false;
            line = std::string_view(buffer_).substr(head_);
            head_ = searched_ = buffer_.size();
            return true;
        }
        pollfd p{fd_, POLLIN, 0};
        const int n = ::poll(&p, 1, deadline.PollTimeout());
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) return false;
            eof_ = true;
            continue;
        }
        // The lines already taken go before the buffer grows: it holds one unfinished line and
        // what a read brings.
        if (head_ > 0) {
            buffer_.erase(0, head_);
            searched_ -= head_;
            head_ = 0;
        }
        char chunk[65536];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            eof_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
    }
}

std::optional<Input> HeadlessPresenter::Read(std::chrono::milliseconds timeout) {
    using namespace std::chrono;
    Flush();
    // The clock is read only for a wait: a script's pause, or a poll for more of the script.
    Deadline deadline(timeout.count() < 0 ? nanoseconds(-1) : duration_cast<nanoseconds>(timeout));
    for (;;) {
        // After a close signal every wait for input is a close request, as at the end of the
        // script: the program closes after the step it is in.
        if (wait::CloseRequested()) {
            pending_.clear();
            pendingHead_ = 0;
            return MakeInput(Input::Kind::Close);
        }
        if (pendingHead_ < pending_.size()) {
            // Moved once, into what is returned.
            std::optional<Input> in(std::move(pending_[pendingHead_++]));
            if (pendingHead_ == pending_.size()) {
                pending_.clear();  // keeps its storage for the next line's inputs
                pendingHead_ = 0;
            }
            return in;
        }
        if (pausing_) {
            const auto now = steady_clock::now();
            if (now < waitUntil_) {
                const auto until = std::min(waitUntil_, deadline.at());
                ::poll(nullptr, 0, static_cast<int>(duration_cast<milliseconds>(until - now).count()) + 1);
                if (wait::CloseRequested()) continue;
                if (steady_clock::now() < waitUntil_) return std::nullopt;
            }
            pausing_ = false;
        }
        std::string_view line;
        const bool atEnd = preset_.empty() && eof_ && !Buffered();
        if (atEnd || !NextLine(line, deadline)) {
            if (preset_.empty() && eof_ && !Buffered()) return MakeInput(Input::Kind::Close);
            return std::nullopt;
        }
        ++lineNumber_;
        // The line's inputs go straight to the queue of pending ones (empty here).
        milliseconds wait{-1};
        bool dump = false;
        std::string error;
        if (!ParseLine(line, pending_, wait, dump, error)) {
            std::fflush(out_);
            std::fprintf(stderr, "kalvora: script line %u: %s\n", lineNumber_, error.c_str());
            std::fflush(stderr);
            _exit(2);
        }
        if (wait.count() >= 0) {
            waitUntil_ = steady_clock::now() + wait;
            pausing_ = true;
        }
        if (dump) {
            // The window system renders the frame to print when it takes this input (Present).
            dumpWanted_ = true;
            pending_.push_back(MakeInput(Input::Kind::Dump));
        }
        if (pending_.empty() && deadline.passed()) return std::nullopt;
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
    auto plain = [](char16_t unit) { return (unit >= 0x20 && unit < 0x7F) || unit == u'\n' || unit == u'\t'; };
    for (size_t i = 0; i < text.size();) {
        // Printable ASCII, tab and LF go as they are, a run at a time; CR is dropped.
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
        const char32_t ch = kernel::NextCodePoint(text, i);
        // Outside text reaches the log (modem answers, typed input): controls are shown, never sent.
        if (ch != U'\r') kernel::AppendVisible(out, ch, true);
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

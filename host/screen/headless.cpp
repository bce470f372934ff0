#include "host/screen/headless.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "host/kernel/numbers.h"
#include "host/kernel/visible.h"
#include "host/kernel/wait.h"

namespace kalvora::screen {

namespace {

using kernel::FromUtf8;

bool KeyByName(std::string_view name, Input& in) {
    static const struct {
        const char* name;
        Key key;
    } keys[] = {{"F1", Key::SoftLeft}, {"F2", Key::SoftRight},  {"UP", Key::Up},        {"DOWN", Key::Down},
                {"LEFT", Key::Left},   {"RIGHT", Key::Right},   {"ENTER", Key::Action}, {"BACK", Key::Back},
                {"PGUP", Key::PageUp}, {"PGDN", Key::PageDown}, {"HOME", Key::Home},    {"END", Key::End},
                {"ESC", Key::Escape},  {"TAB", Key::Tab},       {"BTAB", Key::BackTab}};
    for (const auto& k : keys)
        if (name == k.name) {
            in = MakeKey(k.key);
            return true;
        }
    const std::u16string one = FromUtf8(name);
    size_t at = 0;
    const char32_t ch = one.empty() ? 0 : kernel::NextCodePoint(one, at);
    if (!one.empty() && at == one.size()) {
        in = MakeKey(Key::Char, ch);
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
    std::fflush(out_);
}

void HeadlessPresenter::CatchCloseSignals() {
    wait::CatchCloseSignals();
}

bool HeadlessPresenter::ParseLine(const std::string& raw, std::vector<Input>& inputs, std::chrono::milliseconds& wait,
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
                Input in;
                if (!KeyByName(rest.substr(pos, end - pos), in)) {
                    error = "unknown key '" + std::string(rest.substr(pos, end - pos)) + "'";
                    return false;
                }
                inputs.push_back(in);
                any = true;
            }
            pos = end + 1;
        }
        if (!any) error = "key needs a key name";
        return any;
    }
    if (verb == "type") {
        const std::u16string text = FromUtf8(rest);
        for (size_t i = 0; i < text.size();)
            inputs.push_back(MakeKey(Key::Char, kernel::NextCodePoint(text, i)));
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

bool HeadlessPresenter::NextLine(std::string& line, std::chrono::milliseconds timeout) {
    if (!preset_.empty()) {
        line = std::move(preset_.front());
        preset_.pop_front();
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (size_t nl = buffer_.find('\n', std::max(searched_, head_)); nl != std::string::npos) {
            line.assign(buffer_, head_, nl - head_);
            head_ = searched_ = nl + 1;
            return true;
        }
        searched_ = buffer_.size();
        if (eof_) {
            if (!Buffered()) return false;
            line.assign(buffer_, head_);
            buffer_.clear();
            head_ = searched_ = 0;
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        const int n = ::poll(&p, 1, timeout.count() < 0 ? -1 : static_cast<int>(std::max<long long>(left.count(), 0)));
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
    std::fflush(out_);
    const auto deadline =
        steady_clock::now() + (timeout.count() < 0 ? hours(24 * 365) : duration_cast<nanoseconds>(timeout));
    for (;;) {
        // After a close signal every wait for input is a close request, as at the end of the
        // script: the program closes after the step it is in.
        if (wait::CloseRequested()) {
            pending_.clear();
            return MakeInput(Input::Kind::Close);
        }
        if (!pending_.empty()) {
            Input in = std::move(pending_.front());
            pending_.pop_front();
            return in;
        }
        const auto now = steady_clock::now();
        if (now < waitUntil_) {
            const auto until = std::min(waitUntil_, deadline);
            ::poll(nullptr, 0, static_cast<int>(duration_cast<milliseconds>(until - now).count()) + 1);
            if (wait::CloseRequested()) continue;
            if (steady_clock::now() < waitUntil_) return std::nullopt;
        }
        std::string line;
        const bool atEnd = preset_.empty() && eof_ && !Buffered();
        if (atEnd || !NextLine(line, duration_cast<milliseconds>(deadline - steady_clock::now()))) {
            if (preset_.empty() && eof_ && !Buffered()) return MakeInput(Input::Kind::Close);
            return std::nullopt;
        }
        ++lineNumber_;
        std::vector<Input> inputs;
        milliseconds wait{-1};
        bool dump = false;
        std::string error;
        if (!ParseLine(line, inputs, wait, dump, error)) {
            std::fflush(out_);
            std::fprintf(stderr, "kalvora: script line %u: %s\n", lineNumber_, error.c_str());
            std::fflush(stderr);
            _exit(2);
        }
        if (wait.count() >= 0) waitUntil_ = steady_clock::now() + wait;
        for (auto& in : inputs)
            pending_.push_back(std::move(in));
        if (dump) {
            // The window system renders the frame to print when it takes this input (Present).
            dumpWanted_ = true;
            pending_.push_back(MakeInput(Input::Kind::Dump));
        }
        if (steady_clock::now() >= deadline && pending_.empty()) return std::nullopt;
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
    for (size_t i = 0; i < text.size();) {
        // Printable ASCII, tab and LF go as they are; CR is dropped.
        const char16_t unit = text[i];
        if ((unit >= 0x20 && unit < 0x7F) || unit == u'\n' || unit == u'\t') {
            out.push_back(static_cast<char>(unit));
            ++i;
            continue;
        }
        const char32_t ch = kernel::NextCodePoint(text, i);
        // Outside text reaches the log (modem answers, typed input): controls are shown, never sent.
        if (ch != U'\r') kernel::AppendVisible(out, ch, true);
    }
    if (!out.empty()) atLineStart_ = out.back() == '\n';
    std::fwrite(out.data(), 1, out.size(), out_);
}

}  // namespace kalvora::screen

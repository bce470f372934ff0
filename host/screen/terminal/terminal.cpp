// The terminal session. ncurses supplies what differs between terminals: the terminal
// description, the terminal modes, the alternate screen, attribute and colour switching, mouse
// reporting. What the frame encoder (encoder.h) needs of them is read once at start-up; its
// frames are written here, each at once. Input is read from the descriptor and decoded by
// KeyParser (key_input.h), so that keys the terminal description does not list still work and a
// lone Esc is timed by us, not by the library.
#define NCURSES_WIDECHAR 1

#include "host/screen/terminal/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <ncurses.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "host/kernel/unique_fd.h"
#include "host/kernel/visible.h"
#include "host/screen/terminal/encoder.h"
#include "host/screen/terminal/key_input.h"
#include "host/screen/terminal/key_parser.h"
#include "host/screen/terminal/signals.h"

// ncurses defines these as macros; they clash with ordinary names.
#undef timeout
#undef erase
#undef clear
#undef move
#undef refresh

namespace kalvora::screen {
namespace {

using terminal::KeyParser;
using terminal::SignalGuard;
using SteadyClock = std::chrono::steady_clock;

using terminal::kStyleCount;

// What one style looks like: video attributes and, on colour terminals, a colour pair.
struct Look {
    attr_t attr = A_NORMAL;
    short pair = 0;
};

struct ColourScheme {
    short fg, bg;
    attr_t attr;
};

// Colours: bars blue, dialogs and menus light, the selection yellow. -1 is the terminal's own
// colour (when it can keep it).
constexpr std::array<ColourScheme, kStyleCount> kColours = {{
    {-1, -1, A_NORMAL},                     // Normal
    {COLOR_WHITE, COLOR_BLUE, A_BOLD},      // Title
    {COLOR_CYAN, -1, A_BOLD},               // Frame
    {COLOR_BLACK, COLOR_CYAN, A_NORMAL},    // Field
    {COLOR_BLACK, COLOR_YELLOW, A_NORMAL},  // Selected
    {COLOR_WHITE, COLOR_BLUE, A_BOLD},      // SoftKey
    {COLOR_BLACK, COLOR_WHITE, A_NORMAL},   // Status
    {COLOR_WHITE, COLOR_GREEN, A_BOLD},     // Progress
    {COLOR_BLACK, COLOR_WHITE, A_NORMAL},   // Popup
}};

// Monochrome: bars and the selection in reverse video, frames bold, fields underlined; a menu's
// items plain so that its selected item stands out; the filled part of a progress bar bold in
// normal video inside the reversed status row.
constexpr std::array<attr_t, kStyleCount> kMono = {
    A_NORMAL,     // Normal
    A_REVERSE,    // Title
    A_BOLD,       // Frame
    A_UNDERLINE,  // Field
    A_REVERSE,    // Selected
    A_REVERSE,    // SoftKey
    A_REVERSE,    // Status
    A_BOLD,       // Progress
    A_NORMAL,     // Popup
};

std::string TermString(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

std::string* g_frame = nullptr;  // the frame that PutFrameByte appends to, while one is encoded
int PutFrameByte(int c) {
    g_frame->push_back(static_cast<char>(c));
    return c;
}
void PutCap(const char* cap) {
    if (cap != nullptr && cap != reinterpret_cast<const char*>(-1)) tputs(cap, 1, PutFrameByte);
}

// What PutCap would send for a capability, for one that a frame sends as it stands.
std::string CapBytes(const char* cap) {
    std::string bytes;
    std::string* frame = std::exchange(g_frame, &bytes);
    PutCap(cap);
    g_frame = frame;
    return bytes;
}

class TerminalPresenter final : public Presenter {
public:
    static std::expected<std::unique_ptr<Presenter>, std::string> Open(int inFd, int outFd);
    ~TerminalPresenter() override;

    Point Size() const override { return size_; }
    void Present(const Canvas& canvas) override;
    void Connect(kernel::EventLoop& loop, InputSink push) override;
    void Disconnect() override;
    void LogAppended(std::u16string_view text) override;
    std::optional<Point> Poll() override;

private:
    TerminalPresenter(SignalGuard signals, int inFd, int outFd)
        : signals_(std::move(signals)), in_(inFd), out_(outFd) {}
    std::expected<void, std::string> Start();
    void SetUpLooks();
    void SetUpKeys();
    std::string RestoreBytes() const;
    std::string EnterBytes() const;
    terminal::Capabilities ReadCapabilities() const;
    void WriteOut();
    void TakeSignals();
    bool Measure();
    void Resized();
    std::string MouseBytes(bool on) const;
    void CaptureStderr();
    void PrintAfterExit();

    SignalGuard signals_;
    int in_;
    int out_;
    FILE* inFile_ = nullptr;  // ncurses' streams over in_ and out_ (stdin/stdout when those)
    FILE* outFile_ = nullptr;
    SCREEN* screen_ = nullptr;
    termios shellModes_{};
    bool utf8_ = false;
    Point size_;
    std::array<Look, kStyleCount> looks_{};
    std::string frame_;  // bytes of the frame being encoded, written at once
    std::optional<terminal::FrameEncoder> encoder_;

    // The loop's sources while connected: the keys (with their Esc deadline) and the signal pipe.
    terminal::KeyInput keys_;
    kernel::EventLoop* loop_ = nullptr;
    InputSink push_;
    kernel::EventLoop::Id signalWatch_ = 0;

    // The log's last lines, shown again in the terminal when the screen has been given back.
    static constexpr size_t kLogLinesKept = 500;
    std::deque<std::u16string> logLines_;
    std::u16string logPartial_;  // the last line, not ended yet
    bool alternateScreen_ = false;

    // What is written to stderr while the screen is up would land in it: it is kept here and
    // written out once the terminal is back as it was.
    kernel::UniqueFd stderrSaved_;
    kernel::UniqueFd stderrCapture_;
};

std::expected<std::unique_ptr<Presenter>, std::string> TerminalPresenter::Open(int inFd, int outFd) {
    if (!isatty(inFd) || !isatty(outFd)) return std::unexpected("stdin and stdout must be a terminal");
    {
        // A screen needs cursor addressing; without it (TERM=dumb, a printing terminal) every
        // frame would be garbage.
        const char* term = std::getenv("TERM");
        int error = 0;
        if (setupterm(nullptr, outFd, &error) == OK) {
            const char* cup = tigetstr(const_cast<char*>("cup"));
            const bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1) && *cup != '\0';
            del_curterm(cur_term);
            if (!addressable)
                return std::unexpected(std::string("the terminal type \"") + (term ? term : "") +
                                       "\" cannot move the cursor, so no screen can be drawn; use --ui headless");
        } else {
            return std::unexpected(std::string("unknown terminal type \"") + (term ? term : "") +
                                   "\"; set TERM to the terminal's type, or use --ui headless");
        }
    }
    termios modes{};
    if (tcgetattr(inFd, &modes) != 0) return std::unexpected(std::string("tcgetattr: ") + std::strerror(errno));
    // Handlers go in before ncurses starts, so that it keeps them instead of its own.
    auto signals = SignalGuard::Install(inFd, outFd, modes);
    if (!signals) return std::unexpected(signals.error());
    std::unique_ptr<TerminalPresenter> presenter(new TerminalPresenter(std::move(*signals), inFd, outFd));
    presenter->shellModes_ = modes;
    if (auto started = presenter->Start(); !started) return std::unexpected(started.error());
    return presenter;
}

std::expected<void, std::string> TerminalPresenter::Start() {
    // Wide characters need the user's character set; the program itself may not have asked
    // for it.
    if (const char* current = std::setlocale(LC_CTYPE, nullptr); current && std::strcmp(current, "C") == 0)
        std::setlocale(LC_CTYPE, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    set_escdelay(static_cast<int>(KeyParser::kEscTimeout.count()));
    inFile_ = in_ == STDIN_FILENO ? stdin : fdopen(dup(in_), "r");
    outFile_ = out_ == STDOUT_FILENO ? stdout : fdopen(dup(out_), "w");
    if (inFile_ == nullptr || outFile_ == nullptr)
        return std::unexpected(std::string("fdopen: ") + std::strerror(errno));
    screen_ = newterm(nullptr, outFile_, inFile_);
    if (screen_ == nullptr) {
        const char* term = std::getenv("TERM");
        return std::unexpected(std::string("cannot use the terminal type \"") + (term ? term : "") + "\"");
    }
    set_term(screen_);
    cbreak();  // keys one at a time; Ctrl-C stays a signal
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);  // application cursor keys and keypad (smkx)
    // Clicks and the wheel. ncurses switches the reporting on (the description's XM, or mode
    // 1000); reports in the SGR form (1006) are asked for too where it does not, since the
    // older form cannot name a column beyond 223.
    mousemask(BUTTON1_CLICKED | BUTTON1_PRESSED | BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
    if (const std::string on = MouseBytes(true); !on.empty() && TermString("XM").find("1006") == std::string::npos)
        frame_ += "\x1b[?1006h";
    alternateScreen_ = !TermString("smcup").empty();
    SetUpLooks();
    SetUpKeys();
    termios programModes{};
    tcgetattr(in_, &programModes);
    signals_.SetRestore(RestoreBytes(), EnterBytes(), programModes);
    static bool atExitSet = false;
    if (!std::exchange(atExitSet, true)) std::atexit([] { SignalGuard::EmergencyRestore(); });

    size_ = {getmaxx(stdscr), getmaxy(stdscr)};
    encoder_.emplace(ReadCapabilities(), size_);
    if (in_ == STDIN_FILENO && out_ == STDOUT_FILENO) CaptureStderr();
    return {};
}

TerminalPresenter::~TerminalPresenter() {
    Disconnect();
    if (screen_ != nullptr) {
        // Our frames moved the cursor behind ncurses' back: put it at the bottom-left corner
        // ourselves and tell ncurses so, for its last moves in endwin. Without an alternate
        // screen the last frame stays; its bottom row (the soft keys) is cleared for the shell.
        if (size_.y > 0) {
            encoder_->Leave(frame_, TermString("smcup").empty());
            WriteOut();
            mvcur(size_.y - 1, 0, size_.y - 1, 0);
        }
        mousemask(0, nullptr);
        curs_set(1);
        endwin();
        delscreen(screen_);
    }
    // Keys typed during the last wait are not the shell's: they are dropped with our modes.
    tcsetattr(in_, TCSAFLUSH, &shellModes_);
    if (outFile_) std::fflush(outFile_);
    if (inFile_ && inFile_ != stdin) std::fclose(inFile_);
    if (outFile_ && outFile_ != stdout) std::fclose(outFile_);
    signals_.Disarm();
    PrintAfterExit();
}

// The log's last screen goes back into the terminal, below what the alternate screen hid; then
// what was written to stderr meanwhile. (Without an alternate screen the last frame is still
// there.)
void TerminalPresenter::PrintAfterExit() {
    if (alternateScreen_ && (!logLines_.empty() || !logPartial_.empty())) {
        const size_t rows = static_cast<size_t>(std::max(size_.y - 3, 1));
        std::string out;
        const auto add = [&](std::u16string_view line) {
            for (size_t i = 0; i < line.size();) {
                // The shell's terminal obeys what the alternate screen's cells never passed on:
                // controls (C1 included) and the bidirectional ones are shown, as everywhere.
                const char32_t ch = kernel::NextCodePoint(line, i);
                if (kernel::IsControl(ch) && ch != U'\t')
                    kernel::AppendEscaped(out, static_cast<unsigned>(ch));
                else if (ch < 0x80 || utf8_)
                    AppendUtf8(out, ch == U'\t' ? U' ' : ch);
                else
                    out.push_back('?');
            }
            out.push_back('\n');
        };
        const size_t total = logLines_.size() + (logPartial_.empty() ? 0 : 1);
        size_t skip = total > rows ? total - rows : 0;
        for (const auto& line : logLines_) {
            if (skip > 0) {
                --skip;
                continue;
            }
            add(line);
        }
        if (!logPartial_.empty()) add(logPartial_);
        frame_ = std::move(out);
        WriteOut();
    }
    if (stderrSaved_.Get() >= 0) {
        ::dup2(stderrSaved_.Get(), STDERR_FILENO);
        char buffer[4096];
        ssize_t n;
        ::lseek(stderrCapture_.Get(), 0, SEEK_SET);
        while ((n = ::read(stderrCapture_.Get(), buffer, sizeof buffer)) > 0)
            if (::write(STDERR_FILENO, buffer, static_cast<size_t>(n)) != n) break;
        stderrSaved_.Reset();
        stderrCapture_.Reset();
    }
}

// Only when stderr is this very terminal: elsewhere (a file, a pipe) it harms no screen.
void TerminalPresenter::CaptureStderr() {
    struct stat err {
    }, out{};
    if (!isatty(STDERR_FILENO) || fstat(STDERR_FILENO, &err) != 0 || fstat(out_, &out) != 0 ||
        err.st_rdev != out.st_rdev)
        return;
    kernel::UniqueFd capture(memfd_create("kalvora-stderr", MFD_CLOEXEC));
    kernel::UniqueFd saved(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    if (capture.Get() < 0 || saved.Get() < 0) return;
    std::fflush(stderr);
    if (::dup2(capture.Get(), STDERR_FILENO) < 0) return;
    signals_.SetStderr(saved.Get(), capture.Get());
    stderrSaved_ = std::move(saved);
    stderrCapture_ = std::move(capture);
}

void TerminalPresenter::LogAppended(std::u16string_view text) {
    for (;;) {
        const size_t nl = text.find(u'\n');
        std::u16string_view piece = text.substr(0, nl);
        logPartial_.append(piece);
        if (nl == std::u16string_view::npos) break;
        if (!logPartial_.empty() && logPartial_.back() == u'\r') logPartial_.pop_back();
        logLines_.push_back(std::move(logPartial_));
        logPartial_.clear();
        if (logLines_.size() > kLogLinesKept) logLines_.pop_front();
        text.remove_prefix(nl + 1);
    }
}

void TerminalPresenter::SetUpLooks() {
    // NO_COLOR (an informal convention) asks for no colours even where the terminal has them.
    const char* noColor = std::getenv("NO_COLOR");
    const bool colour =
        has_colors() && !(noColor && *noColor) && start_color() == OK && COLORS >= 8 && COLOR_PAIRS > kStyleCount;
    const attr_t supported = termattrs();
    const bool defaults = colour && use_default_colors() == OK;
    for (int i = 0; i < kStyleCount; ++i) {
        if (colour) {
            ColourScheme c = kColours[i];
            if (!defaults) {
                if (c.fg < 0) c.fg = COLOR_WHITE;
                if (c.bg < 0) c.bg = COLOR_BLACK;
            }
            // Pair 0 is the terminal's own colours; Normal uses it where they can be kept.
            const short pair = i == 0 ? (defaults ? 0 : static_cast<short>(kStyleCount)) : static_cast<short>(i);
            if (pair != 0) init_pair(pair, c.fg, c.bg);
            looks_[i] = {c.attr, pair};
        } else {
            attr_t a = kMono[i];
            // A terminal without reverse video usually still has its best highlighting mode.
            if ((a & A_REVERSE) && !(supported & A_REVERSE)) a = (a & ~A_REVERSE) | A_STANDOUT;
            if ((a & A_UNDERLINE) && !(supported & A_UNDERLINE)) a = (a & ~A_UNDERLINE) | A_STANDOUT;
            looks_[i] = {a, 0};
        }
    }
}

// What the encoder needs of the terminal description, in the looks SetUpLooks chose: the strings
// as a frame sends them (padding applied), the moves formatted by the description, and the
// bytes of every look change as ncurses switches attributes and colours.
terminal::Capabilities TerminalPresenter::ReadCapabilities() const {
    terminal::Capabilities caps;
    caps.utf8 = utf8_;
    caps.skipLastCell = tigetflag(const_cast<char*>("am")) > 0 && tigetflag(const_cast<char*>("xenl")) <= 0;
    if (!TermString("civis").empty()) caps.hideCursor = CapBytes(cursor_invisible);
    caps.showCursor = CapBytes(cursor_normal);
    caps.clearToEnd = CapBytes(clr_eol);
    caps.clearScreen = CapBytes(clear_screen);
    if (TermString("cud1") == "\n" && TermString("cr") == "\r") caps.returnDown = "\r\n";
    caps.designateAscii =
        TermString("sgr0").find("\x1b(B") != std::string::npos || TermString("sgr").find("\x1b(B") != std::string::npos;
    caps.cursorTo = [](int x, int y) { return CapBytes(tiparm(cursor_address, y, x)); };
    if (parm_right_cursor != nullptr && parm_right_cursor != reinterpret_cast<char*>(-1))
        caps.right = [](int n) { return CapBytes(tiparm(parm_right_cursor, n)); };
    if (!TermString("rep").empty())
        caps.repeat = [](char ch, int n) { return CapBytes(tiparm(repeat_char, static_cast<int>(ch), n)); };

    // The looks: the reset first, then each style's and each style's in the line-drawing set
    // (which UTF-8 has no need of).
    std::vector<Look> looks{Look{A_NORMAL, 0}};
    const auto number = [&](Look look) {
        for (size_t i = 0; i < looks.size(); ++i)
            if (looks[i].attr == look.attr && looks[i].pair == look.pair) return static_cast<uint8_t>(i);
        looks.push_back(look);
        return static_cast<uint8_t>(looks.size() - 1);
    };
    for (size_t i = 0; i < looks_.size(); ++i) {
        caps.styleLook[i] = number(looks_[i]);
        caps.lineLook[i] = utf8_ ? caps.styleLook[i] : number(Look{looks_[i].attr | A_ALTCHARSET, looks_[i].pair});
    }
    caps.looks = static_cast<int>(looks.size());
    caps.altCharset.assign(looks.size(), false);
    for (size_t i = 0; i < looks.size(); ++i)
        caps.altCharset[i] = (looks[i].attr & A_ALTCHARSET) != 0;
    // ncurses sends what differs from the look it believes in effect: it is brought to `from`
    // (those bytes thrown away) before the change to `to` is taken. It is left believing the
    // reset, as it did before.
    std::string discarded;
    std::string* frame = std::exchange(g_frame, &caps.firstLook);
    vid_puts(looks_[0].attr, looks_[0].pair, nullptr, PutFrameByte);
    caps.change.assign(looks.size() * looks.size(), std::string());
    for (size_t from = 0; from < looks.size(); ++from)
        for (size_t to = 0; to < looks.size(); ++to) {
            g_frame = &discarded;
            vid_puts(looks[from].attr, looks[from].pair, nullptr, PutFrameByte);
            g_frame = &caps.change[from * looks.size() + to];
            vid_puts(looks[to].attr, looks[to].pair, nullptr, PutFrameByte);
        }
    g_frame = &discarded;
    vid_puts(A_NORMAL, 0, nullptr, PutFrameByte);
    g_frame = frame;
    caps.resetLook = CapBytes(exit_attribute_mode);
    if (std::any_of(looks.begin(), looks.end(), [](Look look) { return look.pair != 0; }))
        caps.resetLook += CapBytes(orig_pair);

    // Line drawing, from the description's alternate character set (ncurses gives ASCII
    // stand-ins for what it lacks).
    for (const char letter : std::string_view("qxlkmjtuwvn0a-.~")) {
        const chtype acs = NCURSES_ACS(letter);
        caps.lineGlyphs[static_cast<unsigned char>(letter)] = {static_cast<char>(acs & A_CHARTEXT),
                                                               (acs & A_ALTCHARSET) != 0};
    }
    return caps;
}

void TerminalPresenter::SetUpKeys() {
    // The terminal description's own key strings, for terminals whose keys fit none of the
    // common forms (the parser knows those already).
    const std::pair<const char*, Key> keys[] = {
        {"kf1", Key::SoftLeft}, {"kf2", Key::SoftRight}, {"kent", Key::Action}, {"kbs", Key::Back},
        {"kcuu1", Key::Up},     {"kcud1", Key::Down},    {"kcub1", Key::Left},  {"kcuf1", Key::Right},
        {"kpp", Key::PageUp},   {"knp", Key::PageDown},  {"khome", Key::Home},  {"kend", Key::End},
        {"kcbt", Key::BackTab},
    };
    for (const auto& [name, key] : keys)
        if (std::string s = TermString(name); s.size() >= 2 && s[0] == '\x1b')
            keys_.parser().AddSequence(std::move(s), MakeKey(key));
}

// Takes the terminal again after a suspension: alternate screen, keypad and mouse modes.
std::string TerminalPresenter::EnterBytes() const {
    std::string out = TermString("smcup");
    out += TermString("smkx");
    out += MouseBytes(true);
    return out;
}

// Mouse reporting on or off: the terminal description's own switch if it has one, else the
// usual xterm mode; with the SGR form of reports either way. Empty for a terminal without mouse.
std::string TerminalPresenter::MouseBytes(bool on) const {
    std::string out;
    if (std::string xm = TermString("XM"); !xm.empty()) {
        if (const char* bytes = tiparm(xm.c_str(), on ? 1 : 0)) out += bytes;
        if (xm.find("1006") != std::string::npos) return out;
    } else if (!TermString("kmous").empty()) {
        out += on ? "\x1b[?1000h" : "\x1b[?1000l";
    } else {
        return out;
    }
    return out + (on ? "\x1b[?1006h" : "\x1b[?1006l");
}

std::string TerminalPresenter::RestoreBytes() const {
    std::string out = MouseBytes(false);
    out += TermString("sgr0");
    out += TermString("rmkx");
    out += TermString("cnorm");
    out += TermString("rmcup");
    return out;
}

void TerminalPresenter::WriteOut() {
    size_t done = 0;
    while (done < frame_.size()) {
        const ssize_t n = ::write(out_, frame_.data() + done, frame_.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // the terminal is gone; the input side reports that
    }
    frame_.clear();
}

void TerminalPresenter::Present(const Canvas& canvas) {
    encoder_->Encode(canvas, frame_);
    WriteOut();
}

// After SIGWINCH, and after SIGCONT (the terminal may have been used by others meanwhile): the
// size is measured again and the next frame is drawn whole.
// Measures the terminal; true when it could. The next frame is drawn whole.
bool TerminalPresenter::Measure() {
    winsize ws{};
    if (ioctl(out_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    resizeterm(ws.ws_row, ws.ws_col);
    size_ = {getmaxx(stdscr), getmaxy(stdscr)};
    encoder_->Resize(size_);
    return true;
}

// During a wait: a new size is taken at once, without waiting for the SIGWINCH to be read.
std::optional<Point> TerminalPresenter::Poll() {
    winsize ws{};
    if (ioctl(out_, TIOCGWINSZ, &ws) != 0 || (ws.ws_col == size_.x && ws.ws_row == size_.y)) return std::nullopt;
    if (!Measure()) return std::nullopt;
    return size_;
}

void TerminalPresenter::Resized() {
    if (!Measure()) return;
    Input in;
    in.kind = Input::Kind::Resize;
    in.x = size_.x;
    in.y = size_.y;
    push_(std::move(in));
}

void TerminalPresenter::TakeSignals() {
    const terminal::SignalEvents events = signals_.Take();
    if (events.resize) Resized();
    if (events.close) push_(MakeInput(Input::Kind::Close));
}

void TerminalPresenter::Connect(kernel::EventLoop& loop, InputSink push) {
    Disconnect();
    loop_ = &loop;
    push_ = std::move(push);
    keys_.Connect(loop, in_, push_);
    signalWatch_ = loop.Watch(signals_.Fd(), [this] { TakeSignals(); });
    // A signal that came before the loop watched its pipe is taken at the first wait.
    if (SignalGuard::Pending()) TakeSignals();
}

void TerminalPresenter::Disconnect() {
    if (loop_ == nullptr) return;
    keys_.Disconnect();
    loop_->Remove(std::exchange(signalWatch_, 0));
    loop_ = nullptr;
}

}  // namespace

std::expected<std::unique_ptr<Presenter>, std::string> MakeTerminalPresenter() {
    return TerminalPresenter::Open(STDIN_FILENO, STDOUT_FILENO);
}

std::expected<std::unique_ptr<Presenter>, std::string> MakeTerminalPresenterOn(int inFd, int outFd) {
    return TerminalPresenter::Open(inFd, outFd);
}

}  // namespace kalvora::screen

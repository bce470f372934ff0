// ncurses supplies what differs between terminals: the terminal description, the terminal
// modes, the alternate screen, attribute and colour switching, mouse reporting. Frames are
// diffed and encoded here and written at once (see Present). Input is read from the descriptor
// and decoded by KeyParser, so that keys the terminal description does not list still work and
// a lone Esc is timed by us, not by the library.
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
#include <wchar.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <tuple>
#include <utility>
#include <vector>

#include "host/kernel/unique_fd.h"
#include "host/kernel/visible.h"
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

constexpr int kStyleCount = static_cast<int>(Style::Popup) + 1;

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

// The alternate-character-set glyph for a box-drawing or block character, for terminals that
// cannot show it as Unicode; 0 when there is none.
chtype AcsFor(char32_t ch) {
    switch (ch) {
    case U'─':
    case U'━':
    case U'═': return ACS_HLINE;
    case U'│':
    case U'┃':
    case U'║': return ACS_VLINE;
    case U'┌':
    case U'┏':
    case U'╔':
    case U'╭': return ACS_ULCORNER;
    case U'┐':
    case U'┓':
    case U'╗':
    case U'╮': return ACS_URCORNER;
    case U'└':
    case U'┗':
    case U'╚':
    case U'╰': return ACS_LLCORNER;
    case U'┘':
    case U'┛':
    case U'╝':
    case U'╯': return ACS_LRCORNER;
    case U'├':
    case U'╠': return ACS_LTEE;
    case U'┤':
    case U'╣': return ACS_RTEE;
    case U'┬':
    case U'╦': return ACS_TTEE;
    case U'┴':
    case U'╩': return ACS_BTEE;
    case U'┼':
    case U'╬': return ACS_PLUS;
    case U'█': return ACS_BLOCK;
    case U'░':
    case U'▒':
    case U'▓': return ACS_CKBOARD;
    case U'▲': return ACS_UARROW;
    case U'▼': return ACS_DARROW;
    case U'·': return ACS_BULLET;
    default: return 0;
    }
}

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

// The look change `bytes` in fewer bytes, for a terminal that reads ECMA-48 SGR sequences: the
// G0 designation of ASCII dropped where G0 is ASCII already (keepG0 false), and consecutive SGR
// sequences sent as one, their parameters in the same order, with whatever precedes a reset
// (0) left out since the reset undoes it. Bytes of any other form are returned as they are.
std::string ShorterLook(const std::string& bytes, bool keepG0) {
    std::vector<std::string> params;  // one attribute each: 38;5;n and the like stay together
    std::string designation;
    size_t i = 0;
    while (i < bytes.size()) {
        if (bytes.compare(i, 3, "\x1b(B") == 0) {
            // The character set and the attributes are separate states: order does not matter.
            if (keepG0) designation = "\x1b(B";
            i += 3;
            continue;
        }
        if (bytes.compare(i, 2, "\x1b[") != 0) return bytes;
        const size_t end = bytes.find_first_not_of("0123456789;", i + 2);
        if (end == std::string::npos || bytes[end] != 'm') return bytes;
        std::vector<std::string> fields;
        for (size_t at = i + 2;;) {
            const size_t semi = bytes.find(';', at);
            fields.push_back(bytes.substr(at, (semi < end ? semi : end) - at));
            if (semi >= end) break;
            at = semi + 1;
        }
        for (size_t f = 0; f < fields.size(); ++f) {
            std::string one = fields[f].empty() ? "0" : fields[f];
            if ((one == "38" || one == "48" || one == "58") && f + 1 < fields.size()) {
                const size_t extra = fields[f + 1] == "5" ? 2 : fields[f + 1] == "2" ? 4 : 0;
                if (extra == 0 || f + extra >= fields.size()) return bytes;
                for (size_t e = 1; e <= extra; ++e)
                    one += ";" + fields[f + e];
                f += extra;
            }
            if (one == "0") params.clear();
            params.push_back(std::move(one));
        }
        i = end + 1;
    }
    if (params.size() > 16) return bytes;  // terminals keep a bounded number of parameters
    std::string out = designation;
    if (params.empty()) return out;
    out += "\x1b[";
    for (size_t p = 0; p < params.size(); ++p) {
        if (p > 0) out += ';';
        if (!(p == 0 && params[p] == "0" && params.size() == 1)) out += params[p];
    }
    out += 'm';
    return out.size() < bytes.size() ? out : bytes;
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
    void Encode(int x, int y, const Cell& cell);
    int Width(char32_t ch);
    int EncodeRun(int x, int y, const Canvas& canvas, int& same);
    void MoveTo(int x, int y);
    void SetLook(attr_t attr, short pair);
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
    std::vector<Cell> shown_;                               // what the terminal shows now, size_.x * size_.y cells
    std::string frame_;                                     // bytes of the frame being encoded, written at once
    uint64_t shownEpoch_ = Canvas::kNeverSettled;           // the canvas state shown_ holds
    std::array<std::pair<char32_t, int8_t>, 64> widths_{};  // Width's, by character (0: none yet)
    // The description's cursor_invisible, cursor_normal and clr_eol, as a frame sends them.
    std::string hideCursor_, showCursor_, clearToEnd_;
    Point at_{-1, -1};        // where the terminal's cursor is; x -1 when not known
    attr_t attr_ = A_NORMAL;  // attributes and colour pair in effect on the terminal
    short pair_ = -1;         // -1: not known
    // What ncurses believes is in effect: the look last passed to vid_puts.
    attr_t libraryAttr_ = A_NORMAL;
    short libraryPair_ = 0;
    // Bytes of each look change seen so far, from one known look to another (see
    // docs/PERFORMANCE.md for why they are kept).
    struct LookChange {
        attr_t fromAttr, toAttr;
        short fromPair, toPair;
        std::string bytes;
    };
    std::vector<LookChange> lookChanges_;
    // Bytes of the cursor move to each cell (empty: not formatted yet), as size_.x * size_.y.
    std::vector<std::string> moves_;
    // Bytes of the relative move right by each count (empty: not formatted yet), size_.x + 1.
    std::vector<std::string> rights_;
    bool cursorShown_ = true;
    bool cursorKnown_ = false;
    bool skipLastCell_ = false;  // writing the bottom-right cell would scroll this terminal
    bool canHideCursor_ = false;
    bool canRepeat_ = false;  // the description has rep: a character and a count
    // Carriage return and cursor down, when the description's cursor down is a line feed
    // (which moves down a row and keeps the column): empty otherwise.
    std::string returnDown_;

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
    skipLastCell_ = tigetflag(const_cast<char*>("am")) > 0 && tigetflag(const_cast<char*>("xenl")) <= 0;
    canHideCursor_ = !TermString("civis").empty();
    canRepeat_ = !TermString("rep").empty();
    if (TermString("cud1") == "\n" && TermString("cr") == "\r") returnDown_ = "\r\n";
    hideCursor_ = CapBytes(cursor_invisible);
    showCursor_ = CapBytes(cursor_normal);
    clearToEnd_ = CapBytes(clr_eol);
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
            g_frame = &frame_;
            if (pair_ != -1 && (libraryAttr_ != attr_ || libraryPair_ != pair_)) {
                std::string discarded;
                g_frame = &discarded;
                vid_puts(attr_, pair_, nullptr, PutFrameByte);
                g_frame = &frame_;
            }
            vid_puts(A_NORMAL, 0, nullptr, PutFrameByte);
            PutCap(tiparm(cursor_address, size_.y - 1, 0));
            if (TermString("smcup").empty()) PutCap(clr_eol);
            PutCap(cursor_normal);
            WriteOut();
            g_frame = nullptr;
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

// Frames are encoded by us and written with one write(2); ncurses supplies the terminal
// description and its attribute switching (vid_puts), and keeps track of the attributes in
// effect.
void TerminalPresenter::MoveTo(int x, int y) {
    if (at_.x == x && at_.y == y) return;
    const Point from = at_;
    at_ = {x, y};
    const size_t cell = static_cast<size_t>(y) * static_cast<size_t>(std::max(size_.x, 0)) + static_cast<size_t>(x);
    if (x < 0 || y < 0 || x >= size_.x || y >= size_.y || moves_.size() != static_cast<size_t>(size_.x) * size_.y) {
        PutCap(tiparm(cursor_address, y, x));
        return;
    }
    std::string& move = moves_[cell];
    if (move.empty()) {
        std::string* frame = std::exchange(g_frame, &move);
        PutCap(tiparm(cursor_address, y, x));
        g_frame = frame;
    }
    // From a known place, the start of the next row or a place further on the same row is
    // often nearer with a relative move: carriage return and line feed (no scrolling: not
    // from the bottom row), or a move right by a count.
    if (from.x >= 0 && from.y >= 0) {
        if (x == 0 && y == from.y + 1 && !returnDown_.empty() && returnDown_.size() < move.size()) {
            frame_ += returnDown_;
            return;
        }
        if (y == from.y && x > from.x && parm_right_cursor != nullptr &&
            parm_right_cursor != reinterpret_cast<char*>(-1)) {
            if (rights_.size() != static_cast<size_t>(size_.x) + 1)
                rights_.assign(static_cast<size_t>(size_.x) + 1, {});
            std::string& right = rights_[static_cast<size_t>(x - from.x)];
            if (right.empty()) {
                std::string* frame = std::exchange(g_frame, &right);
                PutCap(tiparm(parm_right_cursor, x - from.x));
                g_frame = frame;
            }
            if (!right.empty() && right.size() < move.size()) {
                frame_ += right;
                return;
            }
        }
    }
    frame_ += move;
}

// vid_puts sends the whole attribute sequence again even when nothing changed: skip it then.
// A change between two known looks is encoded once and its bytes kept.
void TerminalPresenter::SetLook(attr_t attr, short pair) {
    if (attr == attr_ && pair == pair_) return;
    const bool known = pair_ != -1;
    if (known) {
        for (const LookChange& change : lookChanges_)
            if (change.fromAttr == attr_ && change.fromPair == pair_ && change.toAttr == attr &&
                change.toPair == pair) {
                frame_ += change.bytes;
                attr_ = attr;
                pair_ = pair;
                return;
            }
        // ncurses encodes from what it believes is in effect: bring it to the terminal's look
        // first, its bytes thrown away.
        if (libraryAttr_ != attr_ || libraryPair_ != pair_) {
            std::string discarded;
            g_frame = &discarded;
            vid_puts(attr_, pair_, nullptr, PutFrameByte);
            g_frame = &frame_;
        }
    }
    std::string bytes;
    g_frame = &bytes;
    vid_puts(attr, pair, nullptr, PutFrameByte);
    g_frame = &frame_;
    if (!known) frame_ += bytes;
    if (known) {
        // G0 is ASCII already between two looks without the line-drawing set: the screen's
        // clearing designated it, and a change out of that set designates it again.
        const bool keepG0 = !utf8_ || ((attr_ | attr) & A_ALTCHARSET) != 0;
        bytes = ShorterLook(bytes, keepG0);
        frame_ += bytes;
        lookChanges_.push_back(LookChange{attr_, attr, pair_, pair, std::move(bytes)});
    }
    libraryAttr_ = attr;
    libraryPair_ = pair;
    attr_ = attr;
    pair_ = pair;
}

void TerminalPresenter::Encode(int x, int y, const Cell& cell) {
    const Look& look = looks_[static_cast<size_t>(cell.style) < looks_.size() ? static_cast<size_t>(cell.style) : 0];
    const char32_t ch = cell.ch;
    attr_t attr = look.attr;
    char glyph = 0;  // the one byte that shows the cell, 0 for the character in UTF-8
    if (ch >= 0x20 && ch < 0x7F) {
        glyph = static_cast<char>(ch);
    } else if (utf8_ && ch >= 0xA0 && Width(ch) == 1) {
        // sent as UTF-8
    } else if (const chtype acs = utf8_ ? 0 : AcsFor(ch); acs & A_CHARTEXT) {
        // Line drawing through the terminal's alternate character set (or its ASCII stand-ins
        // where it has none).
        attr |= acs & A_ALTCHARSET;
        glyph = static_cast<char>(acs & A_CHARTEXT);
    } else {
        // One cell, one column: what cannot be shown in one column is a placeholder.
        glyph = ch < 0x20 ? ' ' : '?';
    }
    if (at_.x != x || at_.y != y) MoveTo(x, y);
    if (attr != attr_ || look.pair != pair_) SetLook(attr, look.pair);
    if (glyph)
        frame_ += glyph;
    else
        AppendUtf8(frame_, ch);
    // After the last column the cursor's place differs between terminals: ask again.
    at_ = x + 1 < size_.x ? Point{x + 1, y} : Point{-1, -1};
}

// wcwidth, remembered: a frame draws the same few characters (the box's lines) many times.
int TerminalPresenter::Width(char32_t ch) {
    auto& [known, width] = widths_[ch % widths_.size()];
    if (known != ch) {
        known = ch;
        width = static_cast<int8_t>(wcwidth(static_cast<wchar_t>(ch)));
    }
    return width;
}

// A run of one printable ASCII character in one look, from (x, y) on, sent as the character
// and a count where the terminal repeats characters and that is shorter. Returns the cells
// written, 0 when it was not worth it.
// `same`: how many cells from (x, y) on hold the same character in the same look (the cells
// after it begin shorter runs of it, no more worth encoding as a run).
int TerminalPresenter::EncodeRun(int x, int y, const Canvas& canvas, int& same) {
    constexpr int kShortest = 8;
    constexpr int kShortestErase = 3;
    const Cell* row = &canvas.at(0, y);
    const Cell cell = row[x];
    same = 1;
    if (cell.ch < 0x20 || cell.ch >= 0x7F) return 0;
    int end = x + 1;
    const int last = skipLastCell_ && y == size_.y - 1 ? size_.x - 1 : size_.x;
    while (end < last && row[end] == cell)
        ++end;
    const int n = same = end - x;
    const Look& look = looks_[static_cast<size_t>(cell.style) < looks_.size() ? static_cast<size_t>(cell.style) : 0];
    // Blanks to the end of the row in the terminal's own colours: erased, and the cursor stays
    // where it is (known, for the next move).
    if (cell.ch == U' ' && end == size_.x && n >= kShortestErase && look.attr == A_NORMAL && look.pair == 0 &&
        !clearToEnd_.empty()) {
        MoveTo(x, y);
        SetLook(look.attr, look.pair);
        frame_ += clearToEnd_;
        FillCells(&shown_[static_cast<size_t>(y) * size_.x] + x, &shown_[static_cast<size_t>(y) * size_.x] + end, cell);
        return n;
    }
    if (!canRepeat_ || n < kShortest) return 0;
    MoveTo(x, y);
    SetLook(look.attr, look.pair);
    PutCap(tiparm(repeat_char, static_cast<int>(cell.ch), n));
    FillCells(&shown_[static_cast<size_t>(y) * size_.x] + x, &shown_[static_cast<size_t>(y) * size_.x] + end, cell);
    at_ = end < size_.x ? Point{end, y} : Point{-1, -1};
    return n;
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

void TerminalPresenter::Present(const Canvas& shownCanvas) {
    const Canvas* drawn = &shownCanvas;
    // A canvas of another size (a new size on its way): what it shares with the screen, the
    // rest blank.
    Canvas fitted;
    if (shownCanvas.cols() != size_.x || shownCanvas.rows() != size_.y) {
        fitted.Resize(size_.x, size_.y);
        for (int y = 0; y < std::min(size_.y, shownCanvas.rows()); ++y)
            for (int x = 0; x < std::min(size_.x, shownCanvas.cols()); ++x)
                fitted.Put(x, y, shownCanvas.at(x, y).ch, shownCanvas.at(x, y).style);
        fitted.caret = shownCanvas.caret;
        drawn = &fitted;
    }
    const Canvas& canvas = *drawn;
    g_frame = &frame_;
    const size_t cells = static_cast<size_t>(size_.x) * static_cast<size_t>(std::max(size_.y, 0));
    const bool newScreen = shown_.size() != cells;
    if (newScreen) {
        // A new screen: clear it, then everything that is not blank is drawn.
        SetLook(A_NORMAL, looks_[0].pair);
        PutCap(clear_screen);
        // G0 designated ASCII once here, where the description's reset does so: the look
        // changes after it leave that out (ShorterLook).
        if (utf8_ && (TermString("sgr0").find("\x1b(B") != std::string::npos ||
                      TermString("sgr").find("\x1b(B") != std::string::npos))
            frame_ += "\x1b(B";
        at_ = {0, 0};
        shown_.assign(cells, looks_[0].pair == 0 ? Cell{} : Cell{U'\0', Style::Normal});
        moves_.assign(cells, std::string());
        rights_.clear();
    }
    const bool hideFirst = cursorShown_ || !cursorKnown_;
    if (hideFirst) frame_ += hideCursor_;  // no flicker of the cursor across the screen
    // Where this canvas was settled after the frame shown now, only its written cells can differ.
    const bool marked = !newScreen && canvas.SettledFrom() == shownEpoch_;
    for (int y = 0; y < size_.y; ++y) {
        int from = 0, to = size_.x;
        if (marked) {
            std::tie(from, to) = canvas.Written(y);
            if (from >= to) continue;
        }
        const Cell* row = &canvas.at(0, y);
        Cell* shownRow = &shown_[static_cast<size_t>(y) * size_.x];
        // Most rows of a frame are as shown: one comparison of the row passes them.
        if (std::memcmp(row + from, shownRow + from, sizeof(Cell) * static_cast<size_t>(to - from)) == 0) continue;
        if (skipLastCell_ && y == size_.y - 1) to = std::min(to, size_.x - 1);
        int noRunBefore = from;  // cells before it lie within a run found too short
        for (int x = from; x < to; ++x) {
            if (row[x] == shownRow[x]) continue;
            // A short stretch of unchanged cells is cheaper rewritten than jumped over.
            if (at_.y == y && at_.x >= 0 && at_.x < x && x - at_.x <= 4)
                for (int gap = at_.x; gap < x; ++gap)
                    Encode(gap, y, shownRow[gap]);
            if (int same; x >= noRunBefore) {
                if (const int run = EncodeRun(x, y, canvas, same); run > 0) {
                    x += run - 1;
                    continue;
                }
                noRunBefore = x + same;
            }
            shownRow[x] = row[x];
            Encode(x, y, row[x]);
        }
    }
    // The next frame compares only what is written after this one (an overlay drawn here is not
    // the caller's canvas: all is compared then).
    shownEpoch_ = drawn == &shownCanvas ? canvas.Epoch() : Canvas::kNeverSettled;
    SetLook(A_NORMAL, looks_[0].pair);
    const bool caret = canvas.caret && canvas.caret->x >= 0 && canvas.caret->y >= 0 && canvas.caret->x < size_.x &&
                       canvas.caret->y < size_.y;
    if (caret) {
        MoveTo(canvas.caret->x, canvas.caret->y);
        frame_ += showCursor_;
    } else if (size_.x > 0 && size_.y > 0 && !canHideCursor_) {
        // A terminal that cannot hide its cursor gets it parked in the bottom-right corner
        // (elsewhere it was hidden at the frame's start, or is hidden since an earlier one).
        MoveTo(size_.x - 1, size_.y - 1);
    }
    cursorShown_ = caret;
    cursorKnown_ = true;
    WriteOut();
    g_frame = nullptr;
}

// After SIGWINCH, and after SIGCONT (the terminal may have been used by others meanwhile): the
// size is measured again and the next frame is drawn whole.
// Measures the terminal; true when it could. The next frame is drawn whole.
bool TerminalPresenter::Measure() {
    winsize ws{};
    if (ioctl(out_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    resizeterm(ws.ws_row, ws.ws_col);
    size_ = {getmaxx(stdscr), getmaxy(stdscr)};
    shown_.clear();  // the terminal may have reflowed or cleared what it showed: all anew
    moves_.clear();
    rights_.clear();
    at_ = {-1, -1};
    pair_ = -1;  // a suspension reset the attributes
    cursorKnown_ = false;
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

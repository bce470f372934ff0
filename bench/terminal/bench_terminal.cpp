// The terminal presenter's costs, each against a peer measured in the same run:
//
// - Full redraw: one Present() of a canvas whose log area changed in every row (none of them
//   merely moved), at 80 x 24 and 200 x 60, onto a pseudo-terminal drained by a thread.
//   Peer: writing the same frame, already encoded (one cursor move per row, one attribute change
//   per style run), to the same pseudo-terminal. Counter "ratio" = presenter / peer.
// - Rendered log: the window manager's renderer drawing the main dialog with a log of 1,000 and
//   of 10,000,000 lines that has just scrolled by a line, then Present(): the same cost for both
//   lengths is the point.
// - Key press to screen through tmux: the time from send-keys until the pane's first output
//   (tmux control mode's %output), for the demo presenter program (and Kalvora itself when it
//   is built) against a plain bash echoing the same keys in another window of the same session.
//   Counter "ratio" = presenter median / bash median. For Kalvora also "replay_ratio": a
//   program that does nothing but write, at each key, the very bytes Kalvora wrote for it, against
//   the same bash: the share of the time that is tmux's own work on those bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/screen/terminal/terminal.h"
#if KALVORA_BENCH_RENDERER
#include "host/api/window.h"
#include "host/ui/ui.h"
#include "resources/resource.h"
#endif

namespace {

using kalvora::screen::Canvas;
using kalvora::screen::Style;
using Clock = std::chrono::steady_clock;

// A pseudo-terminal of a given size whose output is read and thrown away by a thread, as a
// terminal emulator would.
class DrainedPty {
public:
    DrainedPty(int cols, int rows) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
        drain_ = std::thread([this] {
            char buffer[65536];
            pollfd fd{master_, POLLIN, 0};
            while (!stop_) {
                if (poll(&fd, 1, 50) > 0) {
                    const ssize_t n = read(master_, buffer, sizeof buffer);
                    if (n > 0)
                        drained_ += static_cast<size_t>(n);
                    else if (n < 0 && errno != EINTR && errno != EAGAIN)
                        break;
                }
            }
        });
    }
    ~DrainedPty() {
        stop_ = true;
        if (drain_.joinable()) drain_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    int slave() const { return slave_; }
    size_t drained() const { return drained_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> drained_{0};
    std::thread drain_;
};

// A screen like Kalvora's main one: title bar, a full log, status row, soft keys. `first` is the
// number of the top log line.
void DrawScreen(Canvas& c, int cols, int rows, long first) {
    c.Resize(cols, rows);
    c.Fill(0, 0, cols, 1, U' ', Style::Title);
    c.Text(0, 0, std::string_view("Kalvora"), Style::Title, cols);
    c.Text(cols - 5, 0, std::string_view("12:34"), Style::Title, 5);
    char line[256];
    for (int y = 1; y < rows - 2; ++y) {
        const long n = first + y;
        std::snprintf(line, sizeof line, "%ld Reply from 192.0.2.%ld: bytes=64 time=%ldms TTL=%ld", n, n % 250, n % 97,
                      64 - n % 7);
        c.Text(0, y, std::string_view(line), Style::Normal, cols);
    }
    c.Fill(0, rows - 2, cols, 1, U' ', Style::Status);
    c.Fill(0, rows - 1, cols, 1, U' ', Style::SoftKey);
    c.Text(0, rows - 1, std::string_view("Menu"), Style::SoftKey, cols);
    c.Text(cols - 4, rows - 1, std::string_view("Help"), Style::SoftKey, 4);
}

// The peer's frame: what a hand-written full redraw sends for the same canvas.
std::string EncodeFrame(const Canvas& c) {
    std::string out;
    for (int y = 0; y < c.rows(); ++y) {
        out += "\x1b[" + std::to_string(y + 1) + ";1H";
        Style current = Style::Normal;
        out += "\x1b[0m";
        for (int x = 0; x < c.cols(); ++x) {
            const auto& cell = c.at(x, y);
            if (cell.style != current) {
                current = cell.style;
                out += current == Style::Normal ? "\x1b[0m" : "\x1b[0;7m";
            }
            kalvora::screen::AppendUtf8(out, cell.ch);
        }
    }
    return out;
}

void WriteAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (errno != EINTR)
            break;
    }
}

// first1: the second frame's top line; 1 is the log scrolled by one line, a large number a
// screen with every log row new.
void Redraw(benchmark::State& state, long first1) {
    const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
    setenv("TERM", "xterm-256color", 1);
    DrainedPty pty(cols, rows);
    auto presenter = kalvora::screen::MakeTerminalPresenterOn(pty.slave(), pty.slave());
    if (!presenter) {
        state.SkipWithError(presenter.error().c_str());
        return;
    }
    Canvas frames[2];
    DrawScreen(frames[0], cols, rows, 0);
    DrawScreen(frames[1], cols, rows, first1);
    const std::string encoded[2] = {EncodeFrame(frames[0]), EncodeFrame(frames[1])};
    (*presenter)->Present(frames[1]);
    Clock::duration presenterTime{}, peerTime{};
    long i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        (*presenter)->Present(frames[i & 1]);
        const auto t1 = Clock::now();
        WriteAll(pty.slave(), encoded[i & 1]);
        const auto t2 = Clock::now();
        presenterTime += t1 - t0;
        peerTime += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ++i;
    }
    presenter->reset();
    const double n = static_cast<double>(std::max<long>(i, 1));
    state.counters["presenter_us"] = std::chrono::duration<double, std::micro>(presenterTime).count() / n;
    state.counters["raw_write_us"] = std::chrono::duration<double, std::micro>(peerTime).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(presenterTime) / std::chrono::duration<double>(peerTime);
}
// Every log row new: a full redraw.
void BM_FullRedraw(benchmark::State& state) {
    Redraw(state, 1000000);
}
BENCHMARK(BM_FullRedraw)->Args({80, 24})->Args({200, 60})->UseManualTime()->Unit(benchmark::kMicrosecond);

// The log moved by one line (a line appended), as after each log line of a long command.
void BM_LogScrolledOneLine(benchmark::State& state) {
    Redraw(state, 1);
}
BENCHMARK(BM_LogScrolledOneLine)->Args({80, 24})->Args({200, 60})->UseManualTime()->Unit(benchmark::kMicrosecond);

#if KALVORA_BENCH_RENDERER
// --- the whole drawing path: the window manager's renderer with the program's log, then the
// presenter ---

// The main dialog (template 106, from the program's own resources) with a log of `lines`
// lines; each iteration appends one line, so that the log scrolls by a line, then renders the
// window tree and presents it. Everything runs inside the dialog's modal loop, on a message
// posted from WM_INITDIALOG.
struct RenderRun {
    benchmark::State* state = nullptr;
    kalvora::screen::Presenter* presenter = nullptr;
    long lines = 0;
    Clock::duration spent{};
    long frames = 0;
    bool drewLog = false;
};
RenderRun* g_run = nullptr;
constexpr UINT kRunMessage = WM_USER + 100;

INT_PTR CALLBACK RenderDlgProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        PostMessageW(dialog, kRunMessage, 0, 0);
        return 0;
    }
    if (message == WM_SIZE) {  // the main dialog's size rule: the log above a 32-pixel strip
        const int width = LOWORD(lParam), height = HIWORD(lParam);
        MoveWindow(GetDlgItem(dialog, IDC_LOG), 0, 0, width, std::max(height - 32, 0), TRUE);
        return 0;
    }
    if (message != kRunMessage) return 0;
    RenderRun& run = *g_run;
    HWND log = GetDlgItem(dialog, IDC_LOG);
    {
        std::u16string text;
        text.reserve(static_cast<size_t>(run.lines) * 24);
        for (long i = 0; i < run.lines; ++i) {
            text += u"Reply from 192.0.2.";
            for (char c : std::to_string(i % 1000))
                text += static_cast<char16_t>(c);
            text += u"\r\n";
        }
        SendMessageW(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    kalvora::screen::Canvas canvas;
    long appended = 0;
    const auto frame = [&] {
        // Lines of different lengths and texts, so that every row of the log changes.
        std::u16string line = u"Reply from 192.0.2.";
        for (char c : std::to_string(appended % 250) + ": bytes=64 seq=" + std::to_string(appended) +
                          std::string(static_cast<size_t>(appended % 7), ' ') + " TTL=64")
            line += static_cast<char16_t>(c);
        line += u"\r\n";
        ++appended;
        // As the program's log appends: an empty selection at the end, replaced by the line.
        const int length = GetWindowTextLengthW(log);
        SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
        SendMessageW(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(line.c_str()));
        kalvora::ui::Render(canvas);
        run.presenter->Present(canvas);
    };
    // The first append after the bulk load grows the text's storage once (a copy of the whole
    // text); that is not a frame's cost.
    frame();
    for (auto _ : *run.state) {
        const auto t0 = Clock::now();
        frame();
        run.spent += Clock::now() - t0;
        ++run.frames;
        run.state->SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    // The log fills the screen down to the strip, its newest line at the bottom.
    run.drewLog = canvas.RowText(1).find("Reply from") != std::string::npos &&
                  (canvas.RowText(canvas.rows() - 3).find("seq=") != std::string::npos ||
                   canvas.RowText(canvas.rows() - 4).find("seq=") != std::string::npos);
    EndDialog(dialog, 1);
    return 0;
}

void BM_RenderAndPresentLog(benchmark::State& state) {
    const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
    setenv("TERM", "xterm-256color", 1);
    DrainedPty pty(cols, rows);
    auto presenter = kalvora::screen::MakeTerminalPresenterOn(pty.slave(), pty.slave());
    if (!presenter) {
        state.SkipWithError(presenter.error().c_str());
        return;
    }
    kalvora::ui::Reset();
    kalvora::ui::SetScreenSize(cols, rows);
    RenderRun run;
    run.state = &state;
    run.presenter = presenter->get();
    run.lines = state.range(2);
    g_run = &run;
    HINSTANCE self = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(IDD_MAIN), RT_DIALOG);
    HGLOBAL loaded = found ? LoadResource(self, found) : nullptr;
    if (!loaded) {
        state.SkipWithError("the main dialog template is not in the resources");
        return;
    }
    DialogBoxIndirectParamW(self, static_cast<LPCDLGTEMPLATEW>(LockResource(loaded)), nullptr, RenderDlgProc, 0);
    g_run = nullptr;
    kalvora::ui::Reset();
    if (!run.drewLog) state.SkipWithError("the log was not drawn");
    state.counters["log_lines"] = static_cast<double>(run.lines);
    state.counters["us_per_frame"] =
        std::chrono::duration<double, std::micro>(run.spent).count() / static_cast<double>(std::max(run.frames, 1L));
}
BENCHMARK(BM_RenderAndPresentLog)
    ->Args({80, 24, 1000})
    ->Args({80, 24, 10000000})
    ->Args({200, 60, 1000})
    ->Args({200, 60, 10000000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
#endif

// --- key press to screen through tmux ---

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int Shell(const std::string& command, std::string* output = nullptr) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        if (output) output->append(buffer, n);
    return pclose(p);
}

// A tmux server with two windows, the program under test and a plain bash, and a control-mode
// client that reports every pane's output.
class TmuxRig {
public:
    TmuxRig(const std::string& program) {
        dir_ = std::filesystem::temp_directory_path() / ("kalvora-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        socket_ = (dir_ / "socket").string();
        conf_ = dir_ / "tmux.conf";
        if (FILE* f = std::fopen(conf_.c_str(), "w")) {
            std::fputs(
                "set -g default-terminal xterm-256color\nset -g status off\n"
                "set -g escape-time 0\n",
                f);
            std::fclose(f);
        }
        base_ = "tmux -S " + Quote(socket_) + " -f " + Quote(conf_);
        const std::string& base = base_;
        if (Shell(base + " new-session -d -s s -x 80 -y 24 -e LANG=C.UTF-8 " + Quote(program)) != 0) return;
        Shell(base + " new-window -d -t s -e PS1='$ ' " + Quote("bash --norc --noprofile"));
        Shell(base + " display -p -t s:0 '#{pane_id}'", &app_);
        Shell(base + " display -p -t s:1 '#{pane_id}'", &shell_);
        app_.erase(app_.find_last_not_of('\n') + 1);
        shell_.erase(shell_.find_last_not_of('\n') + 1);
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execlp("tmux", "tmux", "-S", socket_.c_str(), "-C", "attach", "-t", "s", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        ok_ = !app_.empty() && !shell_.empty();
        Quiet(std::chrono::milliseconds(300));
    }
    ~TmuxRig() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        Shell("tmux -S " + Quote(socket_) + " kill-server >/dev/null 2>&1");
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool ok() const { return ok_; }
    // Starts `program` in one more window; returns its pane, empty when it did not start.
    std::string AddWindow(const std::string& program) {
        std::string pane;
        if (Shell(base_ + " new-window -d -t s -P -F '#{pane_id}' " + Quote(program), &pane) != 0) return {};
        pane.erase(pane.find_last_not_of('\n') + 1);
        Quiet(std::chrono::milliseconds(300));
        return pane;
    }
    const std::string& app() const { return app_; }
    const std::string& shell() const { return shell_; }

    // Sends one key to a pane; returns the time until that pane's first output, or a negative
    // duration when none came within a second. `bytes`: how many bytes that output held.
    Clock::duration KeyToOutput(const std::string& pane, const std::string& key, size_t* bytes = nullptr,
                                std::string* payload = nullptr) {
        const std::string command = "send-keys -t " + pane + " " + key + "\n";
        const auto t0 = Clock::now();
        WriteAll(to_, command);
        const std::string wanted = "%output " + pane + " ";
        for (;;) {
            std::string line;
            if (!Line(line, t0 + std::chrono::seconds(1))) return Clock::duration(-1);
            if (line.starts_with(wanted)) {
                const auto spent = Clock::now() - t0;
                // Control mode writes bytes below 32 and the backslash as \ooo.
                if (bytes) *bytes = 0;
                if (payload) payload->clear();
                for (size_t i = wanted.size(); i < line.size(); ++i) {
                    char c = line[i];
                    if (c == '\\' && i + 3 < line.size() + 1) {
                        c = static_cast<char>(std::stoi(line.substr(i + 1, 3), nullptr, 8));
                        i += 3;
                    }
                    if (bytes) ++*bytes;
                    if (payload) payload->push_back(c);
                }
                return spent;
            }
        }
    }
    // Reads and drops notifications until none came for `quiet`.
    void Quiet(std::chrono::milliseconds quiet) {
        std::string line;
        while (Line(line, Clock::now() + quiet)) {
        }
    }

private:
    bool Line(std::string& line, Clock::time_point deadline) {
        for (;;) {
            if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd fd{from_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left)) <= 0) return false;
            char chunk[8192];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    std::filesystem::path dir_;
    std::string socket_;
    std::string base_;
    std::filesystem::path conf_;
    std::string app_, shell_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
    bool ok_ = false;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string g_self;  // this program, absolute, to run again as the replaying peer

// keys: pressed in turn, each changes what the program shows. replay: also measure a program
// that writes the program's own output for each key and does nothing else.
void KeyLatency(benchmark::State& state, const std::string& program, const std::vector<std::string>& keys,
                bool replay = false) {
    if (Shell("tmux -V >/dev/null 2>&1") != 0) {
        state.SkipWithError("needs tmux");
        return;
    }
    TmuxRig rig(program);
    if (!rig.ok()) {
        state.SkipWithError("tmux did not start");
        return;
    }
    // Keys that both the program and bash echo: a letter, then Backspace to take it back.
    const std::vector<std::string> shellKeys = {"a", "BSpace"};
    std::string replayPane;
    const std::filesystem::path replayDir =
        std::filesystem::temp_directory_path() / ("kalvora-bench-replay-" + std::to_string(getpid()));
    if (replay) {
        // One round of the keys, to take the program's bytes for each (the keys come back to
        // the screen they started from).
        std::filesystem::create_directories(replayDir);
        std::string command = Quote(g_self) + " --replay";
        for (size_t k = 0; k < keys.size(); ++k) {
            std::string payload;
            if (rig.KeyToOutput(rig.app(), keys[k], nullptr, &payload).count() < 0) break;
            rig.Quiet(std::chrono::milliseconds(30));
            const std::string file = (replayDir / std::to_string(k)).string();
            std::FILE* f = std::fopen(file.c_str(), "wb");
            if (!f) break;
            std::fwrite(payload.data(), 1, payload.size(), f);
            std::fclose(f);
            command += " " + Quote(file);
        }
        replayPane = rig.AddWindow(command);
    }
    std::vector<double> app, shell, replayed;
    double appBytes = 0;
    size_t i = 0;
    for (auto _ : state) {
        size_t bytes = 0;
        const auto a = rig.KeyToOutput(rig.app(), keys[i % keys.size()], &bytes);
        appBytes += static_cast<double>(bytes);
        state.PauseTiming();
        rig.Quiet(std::chrono::milliseconds(15));
        state.ResumeTiming();
        const auto b = rig.KeyToOutput(rig.shell(), shellKeys[i % shellKeys.size()]);
        state.PauseTiming();
        rig.Quiet(std::chrono::milliseconds(15));
        state.ResumeTiming();
        if (a.count() < 0 || b.count() < 0) {
            state.SkipWithError("no output after a key press");
            return;
        }
        app.push_back(std::chrono::duration<double, std::micro>(a).count());
        shell.push_back(std::chrono::duration<double, std::micro>(b).count());
        if (!replayPane.empty()) {
            state.PauseTiming();
            const auto c = rig.KeyToOutput(replayPane, "a");
            rig.Quiet(std::chrono::milliseconds(15));
            if (c.count() >= 0)
                replayed.push_back(std::chrono::duration<double, std::micro>(c).count());
            else
                replayPane.clear();  // it did not start or ended: no more waits for it
            state.ResumeTiming();
        }
        state.SetIterationTime(std::chrono::duration<double>(a).count());
        ++i;
    }
    state.counters["program_us"] = Median(app);
    state.counters["bash_us"] = Median(shell);
    state.counters["ratio"] = Median(app) / Median(shell);
    // What tmux had to take in: its share of the time grows with it.
    state.counters["bytes_per_key"] = appBytes / static_cast<double>(std::max<size_t>(app.size(), 1));
    if (!replayed.empty()) {
        state.counters["replay_us"] = Median(replayed);
        state.counters["replay_ratio"] = Median(replayed) / Median(shell);
    }
    std::error_code ec;
    std::filesystem::remove_all(replayDir, ec);
}

void BM_KeyToScreenDemo(benchmark::State& state) {
    if (std::string(KALVORA_TERMINAL_DEMO).empty()) {
        state.SkipWithError("the demo program is built with the tests only");
        return;
    }
    KeyLatency(state, KALVORA_TERMINAL_DEMO, {"a", "BSpace"});
}
BENCHMARK(BM_KeyToScreenDemo)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// The program itself: F1 opens the menu, Backspace closes it.
void BM_KeyToScreenKalvora(benchmark::State& state) {
    const std::string program = KALVORA_PROGRAM;
    if (!std::filesystem::exists(program)) {
        state.SkipWithError("the program is not built");
        return;
    }
    const std::string dir = std::filesystem::temp_directory_path() / ("kalvora-bench-home-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/run");
    std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
    const std::string command = "env XDG_RUNTIME_DIR=" + dir + "/run XDG_CONFIG_HOME=" + dir +
                                "/config XDG_STATE_HOME=" + dir + "/state " + Quote(program) + " --ui terminal";
    KeyLatency(state, command, {"F1", "BSpace"}, true);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_KeyToScreenKalvora)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// --replay FILE...: raw mode, then at each key read the next file's bytes written at once, in
// turn; nothing else. The peer that shows what the bytes alone cost.
int Replay(int argc, char** argv) {
    std::vector<std::string> frames;
    for (int i = 2; i < argc; ++i) {
        std::FILE* f = std::fopen(argv[i], "rb");
        if (!f) return 1;
        std::string bytes;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.append(buffer, n);
        std::fclose(f);
        frames.push_back(std::move(bytes));
    }
    if (frames.empty()) return 1;
    termios modes{};
    tcgetattr(0, &modes);
    cfmakeraw(&modes);
    modes.c_oflag |= OPOST;  // output as the programs compared leave it
    tcsetattr(0, TCSANOW, &modes);
    char in[64];
    for (size_t i = 0;; ++i) {
        if (read(0, in, sizeof in) <= 0) return 0;
        WriteAll(1, frames[i % frames.size()]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--replay") == 0) return Replay(argc, argv);
    g_self = std::filesystem::absolute(argv[0]).string();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

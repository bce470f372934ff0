// A private tmux server for one test: its own socket, a detached session of a fixed size, one
// pane running a given command. Keys go in with send-keys, the screen comes out with
// capture-pane; every wait is bounded.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kalvora::testing {

inline std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a shell command line; returns its exit status and standard output.
inline std::pair<int, std::string> RunShell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {-1, out};
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline bool HaveTmux() {
    return RunShell("tmux -V >/dev/null 2>&1").first == 0;
}

struct TmuxOptions {
    int cols = 80;
    int rows = 24;
    std::string term = "xterm-256color";
    std::vector<std::string> env;  // NAME=value for the pane
};

class Tmux {
public:
    // Starts the server and a pane running `command` (through sh -c). The pane stays after the
    // command ends, so that its last screen and exit status can be read.
    Tmux(const std::string& command, const TmuxOptions& options) {
        static std::atomic<int> counter{0};
        socket_ = "kalvora-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        dir_ = std::filesystem::temp_directory_path() / socket_;
        std::filesystem::create_directories(dir_);
        const auto conf = dir_ / "tmux.conf";
        if (FILE* f = std::fopen(conf.c_str(), "w")) {
            std::fprintf(f,
                         "set -g default-terminal %s\n"
                         "set -g remain-on-exit on\n"
                         "set -g status off\n"
                         "set -g escape-time 0\n"
                         "set -g history-limit 1000\n",
                         options.term.c_str());
            std::fclose(f);
        }
        std::string line = Base() + " -f " + ShellQuote(conf) + " new-session -d -s t -x " +
                           std::to_string(options.cols) + " -y " + std::to_string(options.rows);
        for (const std::string& e : options.env)
            line += " -e " + ShellQuote(e);
        line += " " + ShellQuote(command);
        started_ = RunShell(line + " 2>&1").first == 0;
    }
    ~Tmux() {
        RunShell(Base() + " kill-server >/dev/null 2>&1");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    bool started() const { return started_; }
    const std::filesystem::path& dir() const { return dir_; }

    // send-keys with tmux key names ("F1", "Down", "Enter") or, with literal, text as it stands.
    void Keys(const std::vector<std::string>& keys, bool literal = false) const {
        std::string line = Base() + " send-keys -t t" + (literal ? " -l" : "");
        for (const std::string& k : keys)
            line += " " + ShellQuote(k);
        RunShell(line);
    }
    // Raw bytes into the pane, as a terminal would send them.
    void Bytes(const std::string& bytes) const {
        std::string line = Base() + " send-keys -t t -H";
        char hex[4];
        for (unsigned char c : bytes) {
            std::snprintf(hex, sizeof hex, "%02x", c);
            line += std::string(" ") + hex;
        }
        RunShell(line);
    }
    void Resize(int cols, int rows) const {
        RunShell(Base() + " resize-window -t t -x " + std::to_string(cols) + " -y " + std::to_string(rows));
    }
    // The pane's text, one line per row; with escapes, attributes and colours as SGR sequences.
    std::string Capture(bool escapes = false) const {
        return RunShell(Base() + " capture-pane -p -t t" + (escapes ? " -e" : "")).second;
    }
    // The pane's text with the lines scrolled off its top (its history) before it.
    std::string CaptureWithHistory() const { return RunShell(Base() + " capture-pane -p -S - -t t").second; }
    // One row with its attributes from its first cell on.
    std::string CaptureRow(int row) const {
        const std::string r = std::to_string(row);
        std::string out = RunShell(Base() + " capture-pane -p -e -t t -S " + r + " -E " + r).second;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::string text = Capture();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    // A tmux format of the pane, e.g. "#{alternate_on}".
    std::string Format(const std::string& format) const {
        std::string out = RunShell(Base() + " display-message -p -t t " + ShellQuote(format)).second;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // Polls until `done` holds for the pane's text, at most `limit`. Returns the last capture.
    bool WaitFor(const std::function<bool(const std::string&)>& done, std::string* last = nullptr,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::string text = Capture();
            const bool ok = done(text);
            if (last) *last = text;
            if (ok) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool WaitForText(const std::string& needle, std::string* last = nullptr,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
        return WaitFor([&](const std::string& t) { return t.find(needle) != std::string::npos; }, last, limit);
    }
    // Waits for the pane's command to end; its exit status, or -1 after the limit.
    int WaitForExit(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Format("#{pane_dead}") == "1") return std::stoi("0" + Format("#{pane_dead_status}"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    // The server's socket lives in the test's own folder, so that it goes with it.
    std::string Base() const { return "tmux -S " + ShellQuote((dir_ / "socket").string()); }
    std::string socket_;
    std::filesystem::path dir_;
    bool started_ = false;
};

}  // namespace kalvora::testing

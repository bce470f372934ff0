// Runs a program as a child process with its own environment, input and time limit, and
// collects what it printed. For whole-program and peer tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kalvora::testing {

// A file's whole text ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Checks `done` every 20 ms until it holds or `limit` has passed; says whether it held.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Writes a registry file that holds `number` as the destination number (its folders made).
inline void WriteRegistryWithNumber(const std::filesystem::path& file, std::u16string_view number) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream reg(file);
    reg << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kalvora]\n\"DestPhoneNumber\"=hex:";
    char byte[8];
    for (char16_t c : number) {
        std::snprintf(byte, sizeof byte, "%02x,%02x,", c & 0xFF, c >> 8);
        reg << byte;
    }
    reg << "00\n";
}

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal or the time limit
    bool timedOut = false;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

// A fresh temporary folder removed when the object goes.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kalvora-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// In a forked child: runs argv[0] with argv, as a path (or searched in PATH with `searchPath`);
// the child exits 127 when that fails.
[[noreturn]] inline void ExecArgv(const std::vector<std::string>& argv, bool searchPath = false) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (searchPath)
        ::execvp(args[0], args.data());
    else
        ::execv(args[0], args.data());
    ::_exit(127);
}

// Starts argv in a forked child of its own process group, with the current environment plus
// `env`; writes `input` to its stdin and closes it; kills the group after `limit`. `prepare` runs
// in the child first (false: the child exits 121 without running argv); `exec` replaces the plain
// execv of argv[0] as a path (e.g. with a PATH search).
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                const std::string& input, std::chrono::milliseconds limit,
                                const std::function<bool()>& prepare = {},
                                const std::function<void(const std::vector<std::string>&)>& exec = {}) {
    ProcessResult r;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return r;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (prepare && !prepare()) ::_exit(121);
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        if (exec) exec(argv);
        ExecArgv(argv);
    }
    ::setpgid(pid, pid);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    size_t written = 0;
    if (input.empty())
        ::close(in[1]), in[1] = -1;
    else
        ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    bool outOpen = true, errOpen = true;
    const auto deadline = start + limit;
    while (outOpen || errOpen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}, {in[1], POLLOUT, 0}};
        if (::poll(fds, in[1] >= 0 ? 3 : 2, static_cast<int>(left.count())) < 0) continue;
        char buf[65536];
        if (fds[0].revents) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                outOpen = false;
            else
                r.out.append(buf, static_cast<size_t>(n));
        }
        if (fds[1].revents) {
            const ssize_t n = ::read(err[0], buf, sizeof buf);
            if (n <= 0)
                errOpen = false;
            else
                r.err.append(buf, static_cast<size_t>(n));
        }
        if (in[1] >= 0 && fds[2].revents) {
            const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 || written == input.size()) ::close(in[1]), in[1] = -1;
        }
    }
    if (in[1] >= 0) ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!r.timedOut && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

// The program under test with its own runtime, config and state folders.
class Kalvora {
public:
    Kalvora()
        : exe_(std::string(std::getenv("KALVORA_BUILD_DIR") ? std::getenv("KALVORA_BUILD_DIR") : ".") + "/kalvora") {
        env_["XDG_RUNTIME_DIR"] = dir_ / "run";
        env_["XDG_CONFIG_HOME"] = dir_ / "config";
        env_["XDG_STATE_HOME"] = dir_ / "state";
        for (const char* d : {"run", "config", "state"})
            std::filesystem::create_directories(dir_ / d);
        ::chmod((dir_ / "run").c_str(), 0700);
    }
    const std::string& exe() const { return exe_; }
    const TempDir& dir() const { return dir_; }
    std::map<std::string, std::string>& env() { return env_; }

    // kalvora --ui headless ARGS..., with `script` on stdin.
    ProcessResult Headless(std::vector<std::string> args, const std::string& script = "",
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::vector<std::string> argv{exe_, "--ui", "headless"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, env_, script, limit);
    }

private:
    std::string exe_;
    TempDir dir_;
    std::map<std::string, std::string> env_;
};

// The text between the n-th "--- screen ---" and its "--- end ---" (0-based), or "".
inline std::string ScreenDump(const std::string& out, int n = 0) {
    size_t pos = 0;
    for (int i = 0;; ++i) {
        pos = out.find("--- screen ---\n", pos);
        if (pos == std::string::npos) return "";
        pos += 15;
        if (i == n) break;
    }
    const size_t end = out.find("--- end ---\n", pos);
    return end == std::string::npos ? "" : out.substr(pos, end - pos);
}

}  // namespace kalvora::testing

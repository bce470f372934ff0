// A program the test runs in the background (a bus, a daemon, the emulator): in its own process
// group, stdin from /dev/null, stdout and stderr appended to a log (or stdout to a pipe the test
// reads, with `pipeOut`); stopped with its whole group when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace kalvora::testing {

class Daemon {
public:
    Daemon() = default;
    Daemon(const std::vector<std::string>& argv, const std::string& log,
           const std::map<std::string, std::string>& env = {}, bool pipeOut = false)
        : log_(log) {
        int out[2] = {-1, -1};
        if (pipeOut && ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0 || null < 0) ::_exit(120);
            ::dup2(null, 0);
            ::dup2(pipeOut ? out[1] : fd, 1);
            ::dup2(fd, 2);
            for (const auto& [key, value] : env)
                ::setenv(key.c_str(), value.c_str(), 1);
            ExecArgv(argv);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);
        if (pipeOut) {
            ::close(out[1]);
            out_ = out[0];
        }
    }
    Daemon(Daemon&& o) noexcept
        : log_(std::move(o.log_)), pid_(std::exchange(o.pid_, -1)), out_(std::exchange(o.out_, -1)) {}
    Daemon& operator=(Daemon&& o) noexcept {
        if (this != &o) {
            Stop();
            log_ = std::move(o.log_);
            pid_ = std::exchange(o.pid_, -1);
            out_ = std::exchange(o.out_, -1);
        }
        return *this;
    }
    ~Daemon() { Stop(); }

    // The first line the program printed (with pipeOut).
    std::string FirstLine() {
        std::string line;
        char c;
        while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    bool Running() {
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    // SIGTERM to the group, then SIGKILL after 5 s.
    void Stop() {
        if (out_ >= 0) ::close(std::exchange(out_, -1));
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 500 && Running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // What it wrote to its log so far.
    std::string Output() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace kalvora::testing

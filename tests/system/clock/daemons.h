// The daemons the clock tests talk to, run in the background for one test: a private D-Bus
// daemon, python3-dbusmock's timedated, a chronyd that never touches this machine's clock.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace kalvora::testing {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Checks `ready` every 50 ms until it holds or `limit` has passed; says whether it held.
inline bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A program in its own process group, its output in `log`; stopped (the group) when the object goes.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& log)
        : log_(log) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0 || null < 0) ::_exit(120);
            ::dup2(null, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            for (const auto& [k, v] : env)
                ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);
    }
    ~Background() { Stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Still running (not exited)?
    bool Running() {
        if (pid_ <= 0 || reaped_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return false;
        }
        return true;
    }
    void Stop() {
        if (pid_ <= 0 || reaped_) return;
        ::kill(-pid_, SIGTERM);
        if (!WaitFor([&] { return !Running(); }, std::chrono::seconds(5))) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
        }
    }
    std::string Output() const { return ReadFile(log_); }

private:
    std::string log_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

inline bool Executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// The status row of a headless screen dump: its second row from the bottom.
inline std::string StatusRow(const std::string& screen) {
    std::vector<std::string> rows;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    return rows.size() >= 2 ? rows[rows.size() - 2] : "";
}

}  // namespace kalvora::testing

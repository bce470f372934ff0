// Shared pieces of the kernel tests: private XDG folders per test, and child processes that
// report back over a pipe.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/require.h"

namespace kalvora::testing {

// Points XDG_RUNTIME_DIR, XDG_STATE_HOME and XDG_CONFIG_HOME at fresh folders of one temp root.
class TempXdg {
public:
    TempXdg() {
        char pattern[] = "/tmp/kalvora-kernel-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        root_ = made ? made : "/tmp";
        Set("XDG_RUNTIME_DIR", root_ + "/run");
        Set("XDG_STATE_HOME", root_ + "/state");
        Set("XDG_CONFIG_HOME", root_ + "/config");
        std::filesystem::create_directory(root_ + "/run");
        std::filesystem::permissions(root_ + "/run", std::filesystem::perms::owner_all);
    }
    ~TempXdg() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempXdg(const TempXdg&) = delete;
    TempXdg& operator=(const TempXdg&) = delete;

    const std::string& root() const { return root_; }

private:
    static void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
    std::string root_;
};

// A forked child running `body`. The child can Signal() one byte to the parent; the parent
// Await()s it. The child's exit code is body's result; it never returns into the test runner.
class Child {
public:
    explicit Child(std::function<int(Child&)> body) {
        if (pipe(toParent_) != 0 || pipe(toChild_) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(toParent_[0]);
            close(toChild_[1]);
            int rc = body(*this);
            _exit(rc);
        }
        close(toParent_[1]);
        close(toChild_[0]);
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        close(toParent_[0]);
        close(toChild_[1]);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // In the child: tell the parent that a step is done.
    void Signal(char c = '!') { (void)!write(toParent_[1], &c, 1); }
    // In the child: wait until the parent Continue()s (or goes away).
    void AwaitParent() {
        char c;
        (void)!read(toChild_[0], &c, 1);
    }
    // In the parent: wait for the child's Signal(); false if it ended instead.
    bool Await() {
        char c;
        return read(toParent_[0], &c, 1) == 1;
    }
    void Continue() { (void)!write(toChild_[1], "c", 1); }
    void Kill() { kill(pid_, SIGKILL); }
    // Reaps the child; returns its exit code, or 128+signal.
    int Wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
    }

private:
    int toParent_[2]{-1, -1};
    int toChild_[2]{-1, -1};
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace kalvora::testing

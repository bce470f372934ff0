// kalvora-modem as a process: the pty's path on the first line, serving until SIGTERM/SIGINT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/require.h"
#include "tests/tools/modem-emulator/pty_peer.h"

namespace kalvora::modem {
namespace {

using namespace std::chrono_literals;

// A pid of -1 means that nothing was started. The test that gets a Child must reap it and close
// both descriptors.
struct Child {
    pid_t pid = -1;
    int out = -1;  // its stdout
    int err = -1;  // its stderr
};

Child Spawn(const std::vector<std::string>& args) {
    std::string program = ::kalvora::testing::BuildDir() + "/kalvora-modem";
    int outPipe[2], errPipe[2];
    // O_CLOEXEC closes the child's spare pipe ends when the program starts; the copies made by
    // dup2 as descriptors 1 and 2 do not carry the flag and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        std::vector<char*> argv{program.data()};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs the null pointer to find the end of the list. It returns only on failure,
        // and the child then leaves with 127.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends are closed by now; while it held them, reading would never reach end
    // of file after the child's exit. A failed fork passes its -1 on as the pid.
    return {pid, outPipe[0], errPipe[0]};
}

// Reads from `fd` until a newline or end of file, bounded by `limit`.
std::string ReadLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos) {
        // Worked out anew in each round, so the limit covers the whole line and not each piece. On
        // a timeout the caller gets what has arrived, without a newline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char c[256];
        ssize_t n = ::read(fd, c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<size_t>(n));
    }
    return line;
}

// Waits for the child to end, bounded; kills it when it does not. Its exit status, or -1.
int Reap(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG lets the loop keep its deadline. A child killed by a signal gives -1, not an
        // exit status.
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

class Executable : public ::testing::TestWithParam<int> {};

// The program must handle the signal and exit with 0: with the default action it would die from
// it, and Reap would give -1. Waiting for the path line first makes sure it is already serving.
TEST_P(Executable, PrintsThePathServesAndEndsOnTheSignal) {
    KALVORA_REQUIRE(::access((::kalvora::testing::BuildDir() + "/kalvora-modem").c_str(), X_OK) == 0,
                    "kalvora-modem is built");
    Child child = Spawn({"echo=off", "smsc=+4917"});
    ASSERT_GT(child.pid, 0);
    std::string line = ReadLine(child.out, 5000ms);
    ASSERT_TRUE(line.ends_with("\n")) << line;
    line.pop_back();
    EXPECT_TRUE(line.starts_with("/dev/pts/")) << line;
    {
        testing::PtyPeer peer(line);
        ASSERT_TRUE(peer.IsOpen());
        peer.Send("AT+CSCA?\r");
        // The centre in the answer comes from the command line, so this also shows that arguments
        // reach the emulator.
        EXPECT_TRUE(peer.Expect("\r\n+CSCA: \"+4917\",145\r\n\r\nOK\r\n"));
    }
    ::kill(child.pid, GetParam());
    EXPECT_EQ(Reap(child.pid, 5000ms), 0);
    ::close(child.out);
    ::close(child.err);
}

INSTANTIATE_TEST_SUITE_P(Signals, Executable, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

TEST(ExecutableUsage, UnknownSettingExitsTwoNamingIt) {
    KALVORA_REQUIRE(::access((::kalvora::testing::BuildDir() + "/kalvora-modem").c_str(), X_OK) == 0,
                    "kalvora-modem is built");
    Child child = Spawn({"colour=red"});
    ASSERT_GT(child.pid, 0);
    // The message is expected on stderr and must match in full. The status 2 below differs from
    // the 127 of a program that could not be started.
    EXPECT_EQ(ReadLine(child.err, 5000ms), "kalvora-modem: unknown setting: colour\n");
    EXPECT_EQ(Reap(child.pid, 5000ms), 2);
    ::close(child.out);
    ::close(child.err);
}

}  // namespace
}  // namespace kalvora::modem

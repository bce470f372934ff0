// gammu, a common AT client, against build/kalvora-modem: identify, getsmsc, getdatetime and
// sending with a status report request all succeed. Every process runs under a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/plausible_time.h"
#include "tests/support/process.h"
#include "tests/support/require.h"

namespace {

using namespace std::chrono_literals;

struct Outcome {
    int status = -1;  // exit code, -1 when killed at the deadline or not started
    std::string out;  // stdout and stderr together
};

// Walks PATH entry by entry; the <= lets the last entry, which has no colon after it, be tried
// too. For "/usr/bin:/bin" (13 characters) the first pass ends at 8, the second starts at 9 and
// ends at 13, and start = 14 stops the loop.
bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Starts `argv`; its stdout and stderr come back through the pipe `*out`.
pid_t Spawn(const std::vector<std::string>& argv, int* out, const std::string& home = {}) {
    int fds[2];
    // Close-on-exec keeps these two descriptors out of programs started later; the copies dup2
    // makes on 1 and 2 do not carry the flag, so the child keeps its output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        // Set after the fork, so only the child sees the new HOME and the test's own environment
        // stays as it was.
        if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
        kalvora::testing::ExecArgv(argv, true);
    }
    ::close(fds[1]);
    *out = fds[0];
    return pid;
}

// Reads `fd` until `stop` returns true for what was read, end of file, or the deadline.
std::string ReadUntil(int fd, std::chrono::steady_clock::time_point deadline,
                      bool (*stop)(const std::string&) = nullptr) {
    std::string text;
    for (;;) {
        // Checked before waiting, so text already read ends the loop without another poll.
        if (stop && stop(text)) break;
        // Worked out afresh on each pass: output that trickles in cannot push the deadline back.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        // Zero is end of file, which comes once every write end of the pipe is closed; Spawn
        // closes the parent's own copy for that reason.
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

// Polls every 10 ms for the child's exit code. At the deadline it kills the child and waits for
// it, so no zombie is left. A child ended by a signal gives -1, as one killed here does.
int Reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

Outcome RunBounded(const std::vector<std::string>& argv, const std::string& home, std::chrono::seconds limit) {
    Outcome run;
    int out = -1;
    pid_t pid = Spawn(argv, &out, home);
    if (pid < 0) return run;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The pipe is drained before the child is waited for: a child with more output than the pipe
    // holds would otherwise block in write and never exit.
    run.out = ReadUntil(out, deadline);
    ::close(out);
    // Two seconds beyond the limit, for a child whose output ended just before it: with a limit of
    // 30s it has until 32s to exit.
    run.status = Reap(pid, deadline + 2s);
    return run;
}

// Each test has its own modem process, scratch folder and gammurc. The modem's first line of
// output names the device, which goes into the gammurc that RunGammu passes to gammu.
class Gammu : public ::testing::Test {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(OnPath("gammu"), "gammu (Debian package gammu) on PATH");
        std::string modem = kalvora::testing::BuildDir() + "/kalvora-modem";
        KALVORA_REQUIRE(::access(modem.c_str(), X_OK) == 0, "build/kalvora-modem is built");
        char dir[] = "/tmp/kalvora-gammu-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        modem_ = Spawn({modem, kalvora::test::NetworkTimeSetting(), "report-delay=200"}, &modemOut_);
        ASSERT_GT(modem_, 0);
        std::string line = ReadUntil(modemOut_, std::chrono::steady_clock::now() + 5s,
                                     [](const std::string& t) { return t.find('\n') != std::string::npos; });
        // ReadUntil also returns at end of file or at the deadline, so the newline has to be
        // checked before the line is used as a device name.
        ASSERT_NE(line.find('\n'), std::string::npos) << line;
        device_ = line.substr(0, line.find('\n'));
        rc_ = dir_ + "/gammurc";
        std::ofstream rc(rc_);
        rc << "[gammu]\ndevice = " << device_ << "\nconnection = at\nlogfile = " << dir_
           << "/gammu.log\nlogformat = textall\n";
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped early. The guard matters because kill with a pid
        // of -1 would signal every process the user may signal.
        if (modem_ > 0) {
            ::kill(modem_, SIGTERM);
            // Exit code 0 means the modem handled SIGTERM and ended by itself; death by the signal
            // would give -1.
            EXPECT_EQ(Reap(modem_, std::chrono::steady_clock::now() + 5s), 0);
            ::close(modemOut_);
        }
        if (!dir_.empty()) {
            // With an error_code remove_all reports failure there instead of throwing, so a
            // leftover file does not fail the test.
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    Outcome RunGammu(std::vector<std::string> args) {
        args.insert(args.begin(), {"gammu", "-c", rc_});
        return RunBounded(args, dir_, 30s);
    }

    std::string dir_, rc_, device_;
    pid_t modem_ = -1;
    int modemOut_ = -1;
};

TEST_F(Gammu, Identify) {
    Outcome run = RunGammu({"identify"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Kalvora"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("490154203237518"), std::string::npos) << run.out;
}

TEST_F(Gammu, GetSmsc) {
    Outcome run = RunGammu({"getsmsc"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("\"+15550000\""), std::string::npos) << run.out;
}

TEST_F(Gammu, GetDateTime) {
    Outcome run = RunGammu({"getdatetime"});
    EXPECT_EQ(run.status, 0) << run.out;
    // The network's time in its zone (+01:00): 10:05:07 on the plausible day, running.
    const std::chrono::year_month_day day{kalvora::test::PlausibleDay()};
    // Indexed by month number less one: March is 3 and gives entry 2, "Mar".
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    EXPECT_NE(run.out.find(kMonths[static_cast<unsigned>(day.month()) - 1]), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::to_string(static_cast<int>(day.year()))), std::string::npos) << run.out;
    // The seconds are left out because the clock runs on from 07 while gammu starts and connects.
    EXPECT_NE(run.out.find("10:05:"), std::string::npos) << run.out;
}

TEST_F(Gammu, SendSmsWithReport) {
    Outcome run = RunGammu({"sendsms", "TEXT", "+15550100", "-report", "-text", "hello"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("OK, message reference="), std::string::npos) << run.out;
}

TEST_F(Gammu, SendSmsRefusedByTheNetworkFails) {
    // The same run against a modem whose network refuses: gammu must see the failure.
    ::kill(modem_, SIGTERM);
    // The first modem must be gone before modem_ and modemOut_ are reused, since TearDown ends
    // only the process they name then.
    ASSERT_EQ(Reap(modem_, std::chrono::steady_clock::now() + 5s), 0);
    ::close(modemOut_);
    std::string modem = kalvora::testing::BuildDir() + "/kalvora-modem";
    modem_ = Spawn({modem, "fail=CMGS:500"}, &modemOut_);
    ASSERT_GT(modem_, 0);
    std::string line = ReadUntil(modemOut_, std::chrono::steady_clock::now() + 5s,
                                 [](const std::string& t) { return t.find('\n') != std::string::npos; });
    ASSERT_NE(line.find('\n'), std::string::npos);
    // Opening truncates the file SetUp wrote, so gammu finds only the second modem's device.
    std::ofstream rc(rc_);
    rc << "[gammu]\ndevice = " << line.substr(0, line.find('\n')) << "\nconnection = at\n";
    // Closed here to flush it before gammu reads it; in SetUp the stream's destructor does this.
    rc.close();
    Outcome run = RunGammu({"sendsms", "TEXT", "+15550100", "-report", "-text", "hello"});
    EXPECT_NE(run.status, 0) << run.out;
}

}  // namespace

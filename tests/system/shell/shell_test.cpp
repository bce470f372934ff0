// The whole program, headless: start, menus, dialogs, a second instance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/plausible_time.h"
#include "tests/support/process.h"

using kalvora::testing::Kalvora;
using kalvora::testing::ReadFile;
using kalvora::testing::ScreenDump;
using kalvora::testing::WaitFor;
using namespace std::chrono_literals;

TEST(Program, ExitFromTheMenuEndsAtOnceWithZero) {
    Kalvora k;
    const auto r = k.Headless({"--menu", "Exit"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.elapsed, 5s);
}

TEST(Program, AboutShowsAndItsSoftKeyClosesIt) {
    Kalvora k;
    // The script dumps the screen, presses F1 and dumps it again, so dump 0 shows the dialog and
    // dump 1 what is left after its soft key.
    const auto r = k.Headless({"--command", "40018", "--script", "-"}, "screen\nkey F1\nscreen\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string about = ScreenDump(r.out, 0), after = ScreenDump(r.out, 1);
    EXPECT_NE(about.find("Kalvora"), std::string::npos) << about;
    EXPECT_NE(about.find("┌"), std::string::npos) << about;
    // The line breaks on both sides demand a row holding nothing but OK, so the same letters
    // inside the dialog's text would not pass.
    EXPECT_NE(about.find("\nOK\n"), std::string::npos) << about;
    EXPECT_EQ(after.find("┌"), std::string::npos) << after;
    EXPECT_NE(after.find("Menu"), std::string::npos) << after;
}

TEST(Program, PlaceholderOpensHelpCommandDoesNothing) {
    Kalvora k;
    // BACK has to leave the placeholder before 40019 is sent. The last dump then matches the first
    // only if BACK restored the screen and 40019 changed nothing on it.
    const auto r = k.Headless({"--script", "-"}, "screen\ncommand 40015\nscreen\nkey BACK\ncommand 40019\nscreen\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string before = ScreenDump(r.out, 0), placeholder = ScreenDump(r.out, 1), after = ScreenDump(r.out, 2);
    EXPECT_NE(placeholder.find("jhjkhjkhjkhjk"), std::string::npos) << placeholder;
    // The title row carries the clock, which may turn between dumps: compare the rest.
    EXPECT_EQ(before.substr(before.find('\n')), after.substr(after.find('\n')));
}

TEST(Program, UsageErrorsExitTwo) {
    Kalvora k;
    // The first element spells out its type because the bare braced lists after it give the
    // compiler nothing to deduce the list's element type from.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"--command", "x"}, {"--screen", "3x3"}, {"--ui", "tv"}}) {
        const auto r = k.Headless(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(r.err.rfind("kalvora: ", 0), 0u) << r.err;
    }
    const auto bad = k.Headless({"--script", "-"}, "key F9\n");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("script line 1"), std::string::npos) << bad.err;
}

namespace {

// A running first instance, kept waiting on its script until the test ends it.
struct Running {
    // The child reads its standard input from the pipe while the parent keeps the write end open
    // and writes nothing. The child therefore sees no end of input until the destructor closes
    // that end.
    explicit Running(Kalvora& k, const std::string& trace) {
        int in[2];
        EXPECT_EQ(::pipe(in), 0);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::close(in[1]);
            // Set after the fork, these variables reach only the child, which then shares its
            // runtime folder with later runs started from the same Kalvora.
            for (const auto& [key, v] : k.env())
                ::setenv(key.c_str(), v.c_str(), 1);
            ::execl(k.exe().c_str(), k.exe().c_str(), "--ui", "headless", "--trace", trace.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        scriptFd = in[1];
    }
    // A test that has already reaped the process must set pid to -1 first. The check for a
    // positive pid matters because kill with -1 would signal every process the user may signal.
    ~Running() {
        if (scriptFd >= 0) ::close(scriptFd);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    int scriptFd = -1;
};

}  // namespace

TEST(Program, SecondInstanceBringsTheFirstForwardAndEnds) {
    Kalvora k;
    const std::string trace = k.dir() / "first.trace";
    {
        Running first(k, trace);
        // The first instance publishes its frame window as it starts: a socket in the runtime folder.
        ASSERT_TRUE(WaitFor(
            [&] {
                // With an error code, opening a folder that does not exist yet yields an empty
                // range instead of throwing, so the wait simply tries again.
                std::error_code ec;
                for (const auto& e : std::filesystem::recursive_directory_iterator(k.env()["XDG_RUNTIME_DIR"], ec))
                    if (e.path().filename().string().rfind("win-", 0) == 0) return true;
                return false;
            },
            10s));
        const auto second = k.Headless({"--script", "-"}, "screen\n", 3s);
        EXPECT_EQ(second.exitCode, 3);
        EXPECT_EQ(second.err, "kalvora: another instance is running (process id " + std::to_string(first.pid) +
                                  "); it was asked to come forward\n");
        EXPECT_EQ(second.out, "");  // it showed nothing: it handed over
        EXPECT_LT(second.elapsed, 1s);
        // The first process writes this line in its own time, possibly after the second has ended,
        // so the trace is polled.
        EXPECT_TRUE(WaitFor(
            [&] { return ReadFile(trace).find("foreground VaruvAzi Smartphone 2003\n") != std::string::npos; }, 3s))
            << ReadFile(trace);

        // Killed outright, the first leaves its lock and socket behind; a new start runs anyway.
        ::kill(first.pid, SIGKILL);
        ::waitpid(first.pid, nullptr, 0);
        // The process is reaped and its number may be reused, so the destructor must not signal
        // it; it still closes the pipe.
        first.pid = -1;
    }
    const auto fresh = k.Headless({"--script", "-"}, "screen\n", 10s);
    EXPECT_EQ(fresh.exitCode, 0);
    EXPECT_NE(ScreenDump(fresh.out).find("Menu"), std::string::npos) << fresh.out << fresh.err;
}

TEST(Program, CloseSignalsEndItWithZero) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Kalvora k;
        const std::string trace = k.dir() / "t.trace";
        Running running(k, trace);
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(trace); }, 5s));
        // The trace file proves only that start-up got as far as creating it, so the program gets
        // a little longer before the signal.
        std::this_thread::sleep_for(50ms);
        ::kill(running.pid, sig);
        int status = -1;
        // With WNOHANG the call returns 0 while the process runs and its pid once it has ended. If
        // the wait fails, pid stays set and the destructor kills the process.
        ASSERT_TRUE(WaitFor([&] { return ::waitpid(running.pid, &status, WNOHANG) == running.pid; }, 5s)) << sig;
        running.pid = -1;
        // A process killed by the signal's default action would fail here; it has to catch the
        // signal and exit by itself.
        EXPECT_TRUE(WIFEXITED(status)) << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
    }
}

TEST(Program, SettingTheClockIsTraced) {
    Kalvora k;
    const std::string trace = k.dir() / "t.trace";
    const auto r = k.Headless(
        {"--modem", "emulator:" + kalvora::test::NetworkTimeSetting(), "--trace", trace, "--menu", "Get time(No SMS)"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Phone time has been updated to 9:5:", 0), 0u) << r.out;
    // Only the first 18 characters of the expected time are compared, so whatever follows them may
    // differ.
    EXPECT_NE(
        ReadFile(trace).find("\nclock-set " + kalvora::test::IsoTime(kalvora::test::PlausibleTime()).substr(0, 18)),
        std::string::npos)
        << ReadFile(trace);
}

TEST(Program, InstanceWithoutAWindowIsWaitedForFiveTimesThenLeftAlone) {
    Kalvora k;
    // Another process holds the single-instance mutex but shows no window (yet).
    const std::string folder = k.env()["XDG_RUNTIME_DIR"] + "/kalvora";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const std::string path = folder + "/mutex-VaruvAzi";
    // The pipe tells the parent when the lock is held, so the program is not started too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // Its own open file: flock belongs to the open file, not to the process.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // If the child fails it exits without writing. As the parent has closed its own write end, the
    // read then returns 0 instead of blocking, and held is false.
    const bool held = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    // Without the lock the run is skipped, and the assertion waits until the holder has been
    // killed and reaped, so a failure leaves no process behind.
    const auto r = held ? k.Headless({"--script", "-"}, "screen\n", 10s) : kalvora::testing::ProcessResult{};
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(held);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "kalvora: another instance is running (process id unknown); its window could not be reached\n");
    EXPECT_EQ(r.out, "");  // nothing shown
    // Five attempts, each with one pause of 500 ms.
    EXPECT_GE(r.elapsed, 2400ms);
    // Five pauses of 500 ms make 2500 ms, so the lower bound leaves 100 ms of slack, while this
    // one stays below the 10 s given to the run.
    EXPECT_LT(r.elapsed, 8s);
}

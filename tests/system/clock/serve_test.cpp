// kalvora --serve as systemd runs it: readiness and status through a NOTIFY_SOCKET of the
// test's own, on the built-in emulator and the device clock (no real clock is touched).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/process.h"
#include "tests/support/service_sockets.h"

namespace {

using namespace kalvora::testing;
using namespace std::chrono_literals;

struct ReadyCase {
    const char* what;
    std::string modem;
    std::vector<std::string> extra;
    const char* status;  // a part of a STATUS= message sent with or before READY=1
};

TEST(Serve, TellsReadinessAndStatus) {
    const ReadyCase cases[] = {
        // The first reading sets the device clock: ready at once, the status names the setting.
        {"network ahead", "emulator:network-offset=5000", {}, "STATUS=last: a network time report of "},
        // The network's time comes once, unasked, after power-on and without a SIM: it sets the
        // clock (the service listens all the while).
        {"time at power-on, no SIM",
         "emulator:power-on-nitz=1500,sim=absent,nitz=off,cclk=factory,network-offset=5000",
         {},
         "STATUS=last: a network time report of "},
        // No network time at all: ready after the bound, saying so.
        {"no network time",
         "emulator:nitz=off,cclk=factory",
         {"--ready-within", "1"},
         "STATUS=no network time heard within 1 s"},
        // No modem: the service stays up and tries again, ready after the bound.
        {"no modem", "/nonexistent/ttyUSB9", {"--ready-within", "1"}, "STATUS=no network time heard within 1 s"},
    };
    for (const auto& c : cases) {
        Kalvora program;
        NotifySocket notify(program.dir() / "notify.sock");
        ASSERT_TRUE(notify.bound());
        auto env = program.env();
        env["NOTIFY_SOCKET"] = program.dir() / "notify.sock";
        std::vector<std::string> argv{program.exe(), "--serve", "--modem", c.modem};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        Daemon serve(argv, program.dir() / "serve.log", env);
        const std::string got = notify.Until("READY=1", 20s);
        EXPECT_NE(got.find("READY=1"), std::string::npos) << c.what << "\n" << got << serve.Output();
        EXPECT_NE(got.find(c.status), std::string::npos) << c.what << "\n" << got;
        EXPECT_TRUE(serve.Running()) << c.what << "\n" << serve.Output();
        if (c.modem.starts_with("/")) {
            EXPECT_NE(got.find("trying again in 1 s"), std::string::npos) << got;
            // Tried again, with a longer pause each time: never a busy loop.
            const std::string later = notify.Until("trying again in 4 s", 20s);
            EXPECT_NE(later.find("trying again in 2 s"), std::string::npos) << later;
            EXPECT_NE(later.find("trying again in 4 s"), std::string::npos) << later;
        }
        if (c.modem.find("network-offset=5000") != std::string::npos) {
            EXPECT_NE(got.find("Device clock set: "), std::string::npos) << got;
        }
    }
}

// SIGTERM and SIGINT end the service with 0; with a watchdog set (WatchdogSec=) it is fed.
TEST(Serve, FeedsTheWatchdogAndEndsWithZeroOnTheSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        Kalvora program;
        NotifySocket notify(program.dir() / "notify.sock");
        auto env = program.env();
        env["NOTIFY_SOCKET"] = program.dir() / "notify.sock";
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (const auto& [key, value] : env)
                ::setenv(key.c_str(), value.c_str(), 1);
            // As the service manager sets them: the period, for this process only.
            ::setenv("WATCHDOG_USEC", "400000", 1);
            ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
            ExecArgv({program.exe(), "--serve", "--modem", "emulator:nitz-every=1"});
        }
        ASSERT_GT(pid, 0);
        const std::string got = notify.Until("READY=1", 20s);
        EXPECT_NE(got.find("READY=1"), std::string::npos) << got;
        const std::string fed = notify.Until("WATCHDOG=1", 20s);
        EXPECT_NE(fed.find("WATCHDOG=1"), std::string::npos) << fed;
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << signal;
        EXPECT_EQ(WEXITSTATUS(status), 0) << signal;
    }
}

// --gnss-chrony: the receiver's readings (with a fix from the start, true time) reach their own
// socket, the network's (a minute ahead, reported every second) the clock's; none crosses over.
TEST(Serve, GnssSamplesGoToTheirOwnChronySocket) {
    Kalvora program;
    SockClock network(program.dir() / "network.sock"), satellites(program.dir() / "gnss.sock");
    ASSERT_TRUE(network.bound() && satellites.bound());
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [key, value] : program.env())
            ::setenv(key.c_str(), value.c_str(), 1);
        ExecArgv({program.exe(), "--serve", "--clock", "chrony:" + std::string(program.dir() / "network.sock"),
                  "--gnss-chrony", program.dir() / "gnss.sock", "--modem",
                  "emulator:profile=quectel,network-offset=60000,nitz-every=1,gnss=fix-after:0"});
    }
    ASSERT_GT(pid, 0);
    std::vector<double> fromNetwork, fromSatellites;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while ((fromNetwork.size() < 2 || fromSatellites.empty()) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        for (double o : network.Offsets())
            fromNetwork.push_back(o);
        for (double o : satellites.Offsets())
            fromSatellites.push_back(o);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_GE(fromNetwork.size(), 2u);
    ASSERT_FALSE(fromSatellites.empty());
    for (double o : fromNetwork)
        EXPECT_NEAR(o, 60.0, 1.0);
    for (double o : fromSatellites)
        EXPECT_NEAR(o, 0.0, 1.0);
}

// --serve runs no program: what would drive one does not go with it.
TEST(Serve, RefusesWhatDrivesTheProgram) {
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {"--menu", "Get time(No SMS)"}, {"--script", "-"}, {"--ready-within", "x"}}) {
        Kalvora program;
        std::vector<std::string> argv{program.exe(), "--serve"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto r = RunProcess(argv, program.env(), "", 10s);
        EXPECT_EQ(r.exitCode, 2) << extra[0] << "\n" << r.err;
    }
}

}  // namespace

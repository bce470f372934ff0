// kalvora --serve --modem mm against a real ModemManager on a private system bus driving the
// emulator: readiness and status through a NOTIFY_SOCKET of the test's own, one chrony sample per
// network time reading to a SOCK socket of the test's own, and ModemManager stopped and started
// again under the running service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <thread>

#include "tests/support/daemon.h"
#include "tests/support/process.h"
#include "tests/support/require.h"
#include "tests/support/service_sockets.h"
#include "tests/system/mm/rig.h"

namespace kalvora::testing {
namespace {

using namespace std::chrono_literals;

class MmServe : public ::testing::Test {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(::geteuid() == 0, "ModemManager and its private system bus need root");
        const std::string missing = mm::MissingTools();
        KALVORA_REQUIRE(missing.empty(), "missing: " + missing);
        KALVORA_REQUIRE(::access(program_.exe().c_str(), X_OK) == 0, "the kalvora executable is not built");
    }

    // The samples that reach `clock` until there are `count` (or `limit` passes), all of them.
    static std::vector<double> Samples(SockClock& clock, size_t count, std::chrono::seconds limit) {
        std::vector<double> got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
            for (double o : clock.Offsets())
                got.push_back(o);
        }
        return got;
    }

    Kalvora program_;
};

// The network's clock 5 s ahead: the modem's network time, asked as the service opens it, is one
// sample at +5 s and makes the service ready. With ModemManager gone the service stays up and
// tries again with a growing pause; a ModemManager started again (a new owner of its name, the
// modem found anew) feeds it again. SIGTERM ends it with 0. (ModemManager's generic plugin, which
// drives the emulator here, signals no NetworkTimeChanged.)
TEST_F(MmServe, FeedsChronyAndOutlivesModemManager) {
    mm::RigOptions options;
    options.emulator = "network-offset=5000";
    mm::Rig rig(options);
    const std::string error = rig.Start();
    ASSERT_EQ(error, "");
    SockClock chrony(program_.dir() / "chrony.sock");
    NotifySocket notify(program_.dir() / "notify.sock");
    ASSERT_TRUE(chrony.bound() && notify.bound());
    auto env = program_.env();
    env["NOTIFY_SOCKET"] = program_.dir() / "notify.sock";
    env["DBUS_SYSTEM_BUS_ADDRESS"] = rig.Address();
    const std::string log = program_.dir() / "serve.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [key, value] : env)
            ::setenv(key.c_str(), value.c_str(), 1);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) ::_exit(120);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ExecArgv({program_.exe(), "--serve", "--modem", "mm", "--clock",
                  "chrony:" + std::string(program_.dir() / "chrony.sock"), "--trace", program_.dir() / "trace"});
    }
    ASSERT_GT(pid, 0);
    struct Ender {  // a failed assertion leaves no service behind
        pid_t pid;
        ~Ender() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } ender{pid};
    auto running = [&] { return ::waitpid(pid, nullptr, WNOHANG) == 0; };
    struct {
        std::string log;
        std::string Output() const { return ReadFile(log); }
    } serve{log};

    const std::string ready = notify.Until("READY=1", 60s);
    ASSERT_NE(ready.find("READY=1"), std::string::npos) << ready << serve.Output() << rig.Logs();
    EXPECT_NE(ready.find("STATUS=last: the modem's clock of "), std::string::npos) << ready;
    // GetNetworkTime as the service opens the modem: one sample at the network's offset.
    const std::vector<double> first = Samples(chrony, 1, 30s);
    ASSERT_EQ(first.size(), 1u) << serve.Output() << rig.Logs();
    EXPECT_NEAR(first[0], 5.0, 1.0);
    EXPECT_NE(ReadFile(program_.dir() / "trace").find("network time from GetNetworkTime"), std::string::npos);

    ASSERT_TRUE(rig.StopModemManager()) << rig.Logs();
    const std::string lost = notify.Until("trying again in 2 s", 30s);
    EXPECT_NE(lost.find("STATUS=the modem was lost; trying again in 1 s"), std::string::npos) << lost;
    EXPECT_NE(lost.find("trying again in 2 s"), std::string::npos) << lost << serve.Output();
    EXPECT_TRUE(running()) << serve.Output();
    (void)chrony.Offsets();  // what came before ModemManager went

    ASSERT_EQ(rig.RestartModemManager(), "");  // none is running: a new one, the modem enabled
    const std::vector<double> again = Samples(chrony, 1, 90s);
    ASSERT_GE(again.size(), 1u) << notify.Until("", 0ms) << serve.Output() << rig.Logs();
    for (double offset : again)
        EXPECT_NEAR(offset, 5.0, 1.0);
    EXPECT_NE(ReadFile(program_.dir() / "trace").find("left the bus"), std::string::npos);

    ASSERT_TRUE(running()) << serve.Output();
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ender.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << serve.Output();
}

}  // namespace
}  // namespace kalvora::testing

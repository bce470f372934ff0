// A modem that sends 64 "+CDSI" notices with every answer and takes 1.5 s to refuse each stored
// report it announced, on a real pty: the whole program still ends within the deadlines of its SMS operations
// (README: 10 s for SmsOpen, SmsGetSMSC, SmsGetPhoneNumber, SmsGetTime), and a TERM ends it at
// once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/host/sms/fake_peer.h"
#include "tests/support/process.h"
#include "tests/support/require.h"

namespace kalvora::testing {
namespace {

using namespace std::chrono_literals;
using sms::testing::FakePeer;

FakePeer::Responder Flooding() {
    return [script = FakePeer::Script({{"AT+CSCA?", "\r\n+CSCA: \"+15550000\",145\r\n\r\nOK\r\n"},
                                       {"AT+CNUM", "\r\n+CNUM: \"\",\"+15550100\",145\r\n\r\nOK\r\n"}})](
               const std::string& line) -> std::string {
        std::string flood;
        for (int i = 0; i < 64; ++i)
            flood += "\r\n+CDSI: \"SR\"," + std::to_string(i) + "\r\n";
        if (line.starts_with("AT+CMGR=")) {
            std::this_thread::sleep_for(1500ms);
            return flood + "\r\n+CMS ERROR: 321\r\n";
        }
        return flood + script(line);
    };
}

struct Flood : ::testing::Test {
    void SetUp() override {
        KALVORA_REQUIRE(::access(Kalvora().exe().c_str(), X_OK) == 0, "the kalvora executable is not built");
        peer = FakePeer::OverPty();
        ASSERT_TRUE(peer);
        peer->SetResponder(Flooding());
    }
    std::unique_ptr<FakePeer> peer;
    Kalvora k;
};

// Get info asks the modem three times (open, service centre, own number): each within its 10 s,
// though the reports it is told of would take far longer to read.
TEST_F(Flood, GetInfoEndsWithinItsDeadlines) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = k.Headless({"--modem", peer->Path(), "--menu", "Get info"}, "", 120s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_LT(took, 35s) << r.out;
    // Every section of the report came, whatever the modem kept sending: the service centre, or
    // its status line when the reports the modem announced took that operation's time.
    EXPECT_TRUE(r.out.starts_with("SMSC's addr: +15550000\n") || r.out.starts_with("C: 0x5b4 F: SmsGetSMSC\n"))
        << r.out;
    EXPECT_NE(r.out.find("Phone number: +15550100\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Network adapters:"), std::string::npos) << r.out;
}

// A TERM in the middle of the flood ends the run within 2 s.
TEST_F(Flood, TermEndsTheRunAtOnce) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (const auto& [key, value] : k.env())
            ::setenv(key.c_str(), value.c_str(), 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execl(k.exe().c_str(), k.exe().c_str(), "--ui", "headless", "--modem", peer->Path().c_str(), "--menu",
                "Get info", nullptr);
        ::_exit(127);
    }
    // The flood has begun once the modem was asked something.
    ASSERT_TRUE(peer->WaitReceived(3, 10000));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 2s);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "still running 2 s after TERM";
}

}  // namespace
}  // namespace kalvora::testing

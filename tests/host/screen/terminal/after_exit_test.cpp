// The log's last screen printed into the shell's terminal after the alternate screen is left: a
// real pseudo-terminal, read from its other side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/screen/terminal/terminal.h"

namespace {

// Outside text in the log reaches the shell's terminal only in its visible form: a C1 CSI (which
// xterm obeys), an OSC that would retitle the window, a right-to-left override.
TEST(AfterExit, TheLogIsPrintedWithItsControlsShown) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    ::setenv("TERM", "xterm", 1);
    std::string seen;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                seen.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // EIO once the last descriptor of the other side is closed
        }
    });
    {
        auto presenter = kalvora::screen::MakeTerminalPresenterOn(slave, slave);
        ASSERT_TRUE(presenter.has_value()) << presenter.error();
        (*presenter)->LogAppended(u"SMSC: \u009b31mred\u009b0m\r\n");
        (*presenter)->LogAppended(u"TS: \x1b]0;owned\x07 \u202e0051+\r\n");
    }
    ::close(slave);
    reader.join();
    ::close(master);
    // What comes after the alternate screen was left (rmcup) is the printed log.
    const size_t left = seen.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos);
    const std::string printed = seen.substr(left);
    EXPECT_NE(printed.find("SMSC: \\x9b31mred\\x9b0m"), std::string::npos) << printed;
    EXPECT_NE(printed.find("TS: \\x1b]0;owned\\x07 \\u202e0051+"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(printed.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_EQ(printed.find("\x1b]0;"), std::string::npos);
}

}  // namespace

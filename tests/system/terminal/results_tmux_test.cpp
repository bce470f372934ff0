// What the host tells the user in a real terminal (tmux): the status row's notice of a clock
// setting in UTC and local time, kept until the next command; the notice of a second start, whose
// own exit status is 3; the title bar's "[emulator]"; warnings on stderr only once the terminal
// is given back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/plausible_time.h"
#include "tests/support/process.h"
#include "tests/support/require.h"
#include "tests/system/terminal/tmux.h"

namespace kalvora::testing {
namespace {

using namespace std::chrono_literals;

struct Terminal {
    const char* name;
    const char* term;
    const char* lang;
};

void PrintTo(const Terminal& t, std::ostream* os) {
    *os << t.name;
}

std::string Program() {
    return (std::filesystem::path(BuildDir()) / "kalvora").string();
}

constexpr int kCols = 120, kRows = 24;

class HostNotices : public ::testing::TestWithParam<Terminal> {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(HaveTmux(), "needs tmux");
        KALVORA_REQUIRE(std::filesystem::exists(Program()), "needs the program built at $KALVORA_BUILD_DIR/kalvora");
        for (const char* sub : {"run", "config", "state"})
            std::filesystem::create_directories(dir_ / sub);
        ::chmod((dir_ / "run").c_str(), 0700);
        env_ = {{"XDG_RUNTIME_DIR", dir_ / "run"},
                {"XDG_CONFIG_HOME", dir_ / "config"},
                {"XDG_STATE_HOME", dir_ / "state"},
                {"TZ", "Europe/Berlin"}};
    }

    // Starts kalvora ARGS in a pane (through `prefix`, a command that runs it); after it ends
    // the pane shows its exit status and stderr.
    void Start(const std::string& args, const std::string& prefix = "") {
        TmuxOptions o;
        o.cols = kCols;
        o.rows = kRows;
        o.term = GetParam().term;
        o.env = {"LANG=" + std::string(GetParam().lang), "LC_ALL=", "NO_COLOR="};
        for (const auto& [key, value] : env_)
            o.env.push_back(key + "=" + value);
        const std::string err = dir_ / "stderr";
        const std::string command = "read -r _; " + prefix + ShellQuote(Program()) + " " + args + " 2>" +
                                    ShellQuote(err) + "; echo \"EXIT=$?\"; cat " + ShellQuote(err) + "; exec sleep 60";
        tmux_ = std::make_unique<Tmux>(command, o);
        ASSERT_TRUE(tmux_->started());
        tmux_->Keys({"Enter"});
        std::string screen;
        ASSERT_TRUE(tmux_->WaitFor(
            [&](const std::string& capture) { return Row(capture, kRows - 1).starts_with("Menu"); }, &screen))
            << screen;
    }

    // One row of a capture, without its trailing blanks.
    static std::string Row(const std::string& capture, int row) {
        std::istringstream lines(capture);
        std::string text;
        for (int i = 0; i <= row; ++i)
            if (!std::getline(lines, text)) return "";
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }
    std::string Row(int row) const { return Row(tmux_->Capture(), row); }

    // Waits until the status row matches `pattern`; `last` is the capture that was looked at.
    bool StatusRowBecomes(const std::string& pattern, std::string* last) const {
        const std::regex re(pattern);
        return tmux_->WaitFor([&](const std::string& capture) { return std::regex_match(Row(capture, kRows - 2), re); },
                              last);
    }

    void Menu(const char* number) const {
        tmux_->Keys({"F1"});
        std::string screen;
        ASSERT_TRUE(tmux_->WaitForText("Exit", &screen)) << screen;
        tmux_->Keys({number}, true);
    }

    TempDir dir_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Tmux> tmux_;
};

// "Get time(No SMS)" on an emulator whose network says 04:29:07 UTC: the status row says which
// clock was set, to what in UTC and in Berlin's time (winter or summer, as the plausible day
// falls), and by how much; the next command takes the notice away.
TEST_P(HostNotices, ClockSettingIsSaidUntilTheNextCommand) {
    using namespace std::chrono_literals;
    const auto when = kalvora::test::PlausibleTime(4h + 29min + 7s);
    Start("--modem emulator:" + kalvora::test::NetworkTimeSetting(when));
    EXPECT_NE(Row(0).find("[emulator]"), std::string::npos) << Row(0);
    Menu("4");  // Get time(No SMS)
    std::string screen;
    ASSERT_TRUE(
        StatusRowBecomes("Device clock set: 04:29:07 UTC, (05:29:07 CET|06:29:07 CEST), moved [-+][0-9][^,]*, "
                         "from network time heard [0-9]+ s ago",
                         &screen))
        << screen;
    EXPECT_NE(screen.find("Phone time has been updated to " + kalvora::test::LogTime(when)), std::string::npos)
        << screen;
    Menu("2");  // Routing table
    ASSERT_TRUE(StatusRowBecomes("", &screen)) << screen;
    Menu("6");  // Exit
    ASSERT_TRUE(tmux_->WaitForText("EXIT=0", &screen)) << screen;
}

// A second start finds this instance: it ends with 3 and names this process; this instance's
// status row says that a new start came.
TEST_P(HostNotices, SecondStartIsSaidOnBothSides) {
    Start("--modem emulator");
    const auto second = RunProcess({Program(), "--ui", "headless", "--menu", "Get info"}, env_, "", 10s);
    EXPECT_EQ(second.exitCode, 3) << second.err;
    std::smatch pid;
    EXPECT_TRUE(std::regex_match(second.err, pid,
                                 std::regex("kalvora: another instance is running \\(process id ([0-9]+)\\); "
                                            "it was asked to come forward\n")))
        << second.err;
    std::string screen;
    EXPECT_TRUE(StatusRowBecomes("Brought forward by a new start, pid [0-9]+", &screen)) << screen;
    Menu("6");
    ASSERT_TRUE(tmux_->WaitForText("EXIT=0", &screen)) << screen;
}

// A refusal's reason is shown in the status row at once, and on stderr only once the screen is
// the terminal's again (never written over the screen); the run's exit status is 1.
TEST_P(HostNotices, RefusalGoesToStderrAfterTheScreen) {
    KALVORA_REQUIRE(::access("/usr/bin/setpriv", X_OK) == 0, "needs setpriv (util-linux)");
    KALVORA_REQUIRE(::geteuid() == 0, "needs root to drop CAP_SYS_TIME");
    // setpriv takes CAP_SYS_TIME away from the program for good.
    Start("--modem emulator --clock system --menu 'Get time(No SMS)'",
          "/usr/bin/setpriv --bounding-set=-sys_time --inh-caps=-sys_time -- ");
    const std::string reason = "no right to set the Linux clock (CAP_SYS_TIME is not held); the clock is unchanged";
    std::string screen;
    ASSERT_TRUE(StatusRowBecomes(std::regex_replace(reason, std::regex("[()]"), "\\$&"), &screen)) << screen;
    EXPECT_NE(screen.find("C: 0x522 F: SetSystemTime"), std::string::npos) << screen;
    std::ifstream err(dir_ / "stderr");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}), "");
    Menu("6");
    ASSERT_TRUE(tmux_->WaitForText("EXIT=1\nkalvora: " + reason + "\n", &screen)) << screen;
}

// The log's rows of a capture: between the title and the status row.
std::string LogRows(const std::string& capture) {
    std::istringstream lines(capture);
    std::string out, line;
    for (int i = 0; i < kRows - 2 && std::getline(lines, line); ++i)
        if (i > 0) out += line + "\n";
    return out;
}

// The first screen says how to begin. After a dialog closes (OK, Cancel or Esc) the log takes
// PgUp and PgDn again at once, without waiting for the next command to write to it.
TEST_P(HostNotices, LogScrollsAfterADialogCloses) {
    Start("--modem emulator");
    // The first screen says which keys begin.
    EXPECT_EQ(Row(kRows - 2), "F1 or [: Menu, F2 or ]: Help");
    for (int i = 0; i < 8; ++i) {  // more lines than the log's rows
        Menu("2");                 // Routing table
        std::string screen;
        ASSERT_TRUE(
            tmux_->WaitFor([&](const std::string& c) { return Row(c, kRows - 1).starts_with("Menu"); }, &screen));
    }
    for (const auto& [field, close] : {std::pair{false, "F1"}, std::pair{false, "F2"}, std::pair{false, "Escape"},
                                       std::pair{true, "F1"}, std::pair{true, "F2"}, std::pair{true, "Escape"}}) {
        SCOPED_TRACE(std::string(close) + (field ? " with a field chosen" : ""));
        Menu("5");  // Settings
        std::string screen;
        ASSERT_TRUE(tmux_->WaitFor([&](const std::string& c) { return Row(c, kRows - 1).starts_with("OK"); }, &screen))
            << screen;
        if (field) {
            tmux_->Keys({"Down"});
            ASSERT_TRUE(tmux_->WaitFor(
                [&](const std::string& c) { return Row(c, kRows - 2).find("go to a field") == std::string::npos; },
                &screen))
                << screen;
        }
        tmux_->Keys({close});
        ASSERT_TRUE(
            tmux_->WaitFor([&](const std::string& c) { return Row(c, kRows - 1).starts_with("Menu"); }, &screen))
            << screen;
        const std::string before = LogRows(tmux_->Capture());
        tmux_->Keys({"PPage"});
        EXPECT_TRUE(tmux_->WaitFor([&](const std::string& c) { return LogRows(c) != before; }, &screen))
            << "PgUp did not scroll the log:\n"
            << screen;
        const std::string up = LogRows(tmux_->Capture());
        tmux_->Keys({"NPage"});
        EXPECT_TRUE(tmux_->WaitFor([&](const std::string& c) { return LogRows(c) != up; }, &screen))
            << "PgDn did not scroll the log:\n"
            << screen;
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, HostNotices,
                         ::testing::Values(Terminal{"xterm", "xterm-256color", "C.UTF-8"},
                                           Terminal{"vt100", "vt100", "C"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvora::testing

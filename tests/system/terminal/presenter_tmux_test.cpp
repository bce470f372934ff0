// The terminal presenter in a real terminal (tmux), driven through the demo program: keys as
// terminals send them, mouse clicks, what the screen looks like in colour and in monochrome,
// resizing, and the terminal left as it was on every way out.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/require.h"
#include "tests/system/terminal/tmux.h"

namespace kalvora::testing {
namespace {

struct Terminal {
    const char* name;
    const char* term;
    const char* lang;
};

const Terminal kColourUtf8{"xterm", "xterm-256color", "C.UTF-8"};
const Terminal kMonoAscii{"vt100", "vt100", "C"};

void PrintTo(const Terminal& t, std::ostream* os) {
    *os << t.name;
}

// The pane waits for a first Enter (so that tmux has finished setting the pane up before anything
// is written to it), runs the demo, then reports its exit status and the terminal modes it left
// behind.
std::string DemoCommand() {
    return std::string(
        "read -r _; \"$KALVORA_DEMO\"; echo \"EXIT=$?\"; "
        "echo \"MODES: $(stty -a | tr ' ;' '\\n\\n' | grep -x -E -- '-?(icanon|echo|icrnl|opost)' | tr '\\n' ' ')\"; "
        "exec sleep 60");
}

TmuxOptions DemoOptions(const Terminal& t, const std::filesystem::path& pidFile, int cols = 80, int rows = 24) {
    TmuxOptions o;
    o.cols = cols;
    o.rows = rows;
    o.term = t.term;
    o.env = {std::string("KALVORA_DEMO=") + KALVORA_TERMINAL_DEMO, "LANG=" + std::string(t.lang),
             "LC_ALL=", "KALVORA_DEMO_PIDFILE=" + pidFile.string(), "NO_COLOR="};
    return o;
}

class DemoTest : public ::testing::TestWithParam<Terminal> {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(HaveTmux(), "needs tmux");
        std::string name = "kalvora-demo-" + std::to_string(getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        pidFile_ = std::filesystem::temp_directory_path() / name;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(pidFile_, ec);
    }
    std::unique_ptr<Tmux> Start(int cols = 80, int rows = 24) {
        auto tmux = std::make_unique<Tmux>(DemoCommand(), DemoOptions(GetParam(), pidFile_, cols, rows));
        EXPECT_TRUE(tmux->started());
        tmux->Keys({"Enter"});
        std::string screen;
        EXPECT_TRUE(tmux->WaitForText("events 0", &screen)) << screen;
        return tmux;
    }
    int Pid() const {
        int pid = 0;
        std::ifstream(pidFile_) >> pid;
        return pid;
    }
    std::filesystem::path pidFile_;
};

// One key as a person or a terminal sends it, and the input the presenter makes of it.
struct KeyCase {
    const char* name;
    enum { Named, Literal, Raw } how;
    std::string keys;
    const char* expected;
};

const KeyCase kKeyCases[] = {
    {"f1", KeyCase::Named, "F1", "key SoftLeft"},
    {"f2", KeyCase::Named, "F2", "key SoftRight"},
    {"enter", KeyCase::Named, "Enter", "key Action"},
    {"backspace", KeyCase::Named, "BSpace", "key Back"},
    {"escape", KeyCase::Named, "Escape", "key Escape"},
    {"tab", KeyCase::Named, "Tab", "key Tab"},
    {"shift_tab", KeyCase::Named, "BTab", "key BackTab"},
    {"home", KeyCase::Named, "Home", "key Home"},
    {"end", KeyCase::Named, "End", "key End"},
    {"up", KeyCase::Named, "Up", "key Up"},
    {"down", KeyCase::Named, "Down", "key Down"},
    {"left", KeyCase::Named, "Left", "key Left"},
    {"right", KeyCase::Named, "Right", "key Right"},
    {"page_up", KeyCase::Named, "PPage", "key PageUp"},
    {"page_down", KeyCase::Named, "NPage", "key PageDown"},
    {"open_bracket", KeyCase::Literal, "[", "key SoftLeft"},
    {"close_bracket", KeyCase::Literal, "]", "key SoftRight"},
    {"letter", KeyCase::Literal, "a", "char U+0061"},
    {"non_ascii_letter", KeyCase::Literal, "\xc3\xa9", "char U+00E9"},
    {"f1_ss3_raw", KeyCase::Raw, "\x1bOP", "key SoftLeft"},
    {"f1_rxvt_raw", KeyCase::Raw, "\x1b[11~", "key SoftLeft"},
    {"f2_rxvt_raw", KeyCase::Raw, "\x1b[12~", "key SoftRight"},
    {"f1_modified_raw", KeyCase::Raw, "\x1b[1;2P", "key SoftLeft"},
    {"f2_linux_console_raw", KeyCase::Raw, "\x1b[[B", "key SoftRight"},
    {"click_sgr_raw", KeyCase::Raw, "\x1b[<0;6;24M", "click 5,23"},
    {"click_x10_raw", KeyCase::Raw, "\x1b[M &8", "click 5,23"},
    {"wheel_up_sgr_raw", KeyCase::Raw, "\x1b[<64;6;3M", "wheel -1 at 5,2"},
    {"wheel_down_sgr_raw", KeyCase::Raw, "\x1b[<65;6;3M", "wheel 1 at 5,2"},
};

// All keys through one pane, one after another; each must show as the newest log line (the
// row above the two-row strip) with the event counter moved on.
TEST_P(DemoTest, KeysBecomeInput) {
    auto tmux = Start();
    int events = 0;
    for (const KeyCase& k : kKeyCases) {
        SCOPED_TRACE(k.name);
        if (k.how == KeyCase::Raw)
            tmux->Bytes(k.keys);
        else
            tmux->Keys({k.keys}, k.how == KeyCase::Literal);
        ++events;
        std::string screen;
        const std::string counter = "events " + std::to_string(events) + ",";
        ASSERT_TRUE(tmux->WaitForText(counter, &screen)) << screen;
        const auto lines = tmux->Lines();
        ASSERT_EQ(lines.size(), 24u) << screen;
        EXPECT_EQ(lines[21].substr(0, std::string(k.expected).size()), k.expected) << screen;
    }
}

// A burst of keys larger than the terminal's input buffer, read while the program is slow: the
// reads cut sequences in two, and the rest of a cut sequence waits unread while the program
// works for longer than the Esc time-out. It must be read before the time-out counts the
// sequence as broken off (which made a lone Esc, a '[' soft key and stray characters of it,
// and left the keys after it going elsewhere).
TEST_P(DemoTest, ABurstReadWhileBusyLosesNoKey) {
    auto tmux = Start();
    tmux->Keys({"S"}, true);  // busy: the burst piles up in the terminal meanwhile
    ASSERT_TRUE(tmux->WaitForText("slow"));
    constexpr int kPageUps = 1500;  // 6000 bytes: more than one read
    // One byte first, so that the 4-byte sequences straddle the reads; in pieces that a tmux
    // command takes.
    tmux->Bytes("S");
    for (int sent = 0; sent < kPageUps; sent += 250) {
        std::string burst;
        for (int i = 0; i < 250; ++i)
            burst += "\x1b[5~";
        tmux->Bytes(burst);
    }
    tmux->Keys({"p"}, true);
    std::string screen;
    const std::string tally = "tally " + std::to_string(kPageUps) + " PageUp, 2 other";
    EXPECT_TRUE(tmux->WaitForText(tally, &screen, std::chrono::seconds(20))) << screen;
}

// Title, log, framed box and soft keys where they belong; colours or plain attributes by terminal.
TEST_P(DemoTest, ScreenLayoutAndAttributes) {
    auto tmux = Start();
    const auto lines = tmux->Lines();
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0].substr(0, 4), "Demo");
    EXPECT_EQ(lines[0].substr(75), "12:34");
    EXPECT_EQ(lines[21].substr(0, 5), "ready");
    // Box drawing as Unicode where the locale has it, else in the terminal's line-drawing set
    // (which capture-pane shows as the letters that select the glyphs).
    const bool utf8 = std::string(GetParam().lang) == "C.UTF-8";
    EXPECT_NE(lines[2].find(utf8 ? "┌─ Box ─" : "lq Box q"), std::string::npos) << lines[2];
    EXPECT_NE(lines[6].find(utf8 ? "└──" : "mqq"), std::string::npos) << lines[6];
    EXPECT_EQ(lines[22].substr(0, 22), "events 0, screen 80x24");
    EXPECT_EQ(lines[23].substr(0, 4), "Menu");
    EXPECT_EQ(lines[23].substr(76), "Help");

    const std::regex colour("\x1b\\[([0-9;]*;)?(3[0-7]|4[0-7]|38|48|9[0-7]|10[0-7])[;m]");
    const std::string styled = tmux->Capture(true);
    const auto row = [&](int y) { return tmux->CaptureRow(y); };
    if (std::string(GetParam().term) == "vt100") {
        // Monochrome: no colour at all; reverse bars, bold frame, underlined field, reverse
        // selection.
        EXPECT_FALSE(std::regex_search(styled, colour)) << styled;
        EXPECT_TRUE(row(0).starts_with("\x1b[7mDemo")) << row(0);
        EXPECT_TRUE(row(23).starts_with("\x1b[7mMenu")) << row(23);
        EXPECT_TRUE(row(22).starts_with("\x1b[7mevents")) << row(22);
        EXPECT_NE(row(2).find("\x1b[1m\x0elq\x0f Box"), std::string::npos) << row(2);
        EXPECT_NE(row(4).find("\x1b[4mabc"), std::string::npos) << row(4);
        EXPECT_NE(row(5).find("\x1b[7mChosen"), std::string::npos) << row(5);
    } else {
        EXPECT_TRUE(std::regex_search(styled, colour)) << styled;
        EXPECT_NE(row(0).find("44m"), std::string::npos) << row(0);    // blue title bar
        EXPECT_NE(row(23).find("44m"), std::string::npos) << row(23);  // blue soft keys
        EXPECT_NE(row(5).find("43m"), std::string::npos) << row(5);    // yellow selection
    }
    // The cursor is out of the way (hidden, or parked bottom right where it cannot be hidden).
    const std::string cursor = tmux->Format("#{cursor_flag} #{cursor_x} #{cursor_y}");
    EXPECT_TRUE(cursor.starts_with("0 ") || cursor == "1 79 23") << cursor;
    // The caret, once asked for, is shown in the field.
    tmux->Keys({"e"}, true);
    ASSERT_TRUE(tmux->WaitForText("events 1,"));
    EXPECT_EQ(tmux->Format("#{cursor_flag} #{cursor_x} #{cursor_y}"), "1 61 4");
}

// Characters outside ASCII: shown as themselves where the locale can, box drawing always,
// anything wider than one cell as a placeholder so that columns stay aligned.
TEST_P(DemoTest, NonAsciiText) {
    auto tmux = Start();
    tmux->Keys({"u"}, true);
    ASSERT_TRUE(tmux->WaitForText("events 1,"));
    const auto lines = tmux->Lines();
    ASSERT_EQ(lines.size(), 24u);
    const bool utf8 = std::string(GetParam().lang) == "C.UTF-8";
    // (capture-pane shows line-drawing glyphs as the letters that select them)
    const std::string expected = utf8 ? "Zürich €5 ─│ ▒ ?" : "Z?rich ?5 qx a ?";
    EXPECT_EQ(lines[21].substr(0, expected.size()), expected) << lines[21];
}

// A resize re-lays the screen at the new size: status and soft keys on the new last rows.
TEST_P(DemoTest, ResizeReportsNewSize) {
    auto tmux = Start();
    for (auto [cols, rows] : {std::pair{100, 30}, std::pair{60, 20}}) {
        tmux->Resize(cols, rows);
        const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
        std::string screen;
        ASSERT_TRUE(tmux->WaitForText("screen " + size, &screen)) << screen;
        const auto lines = tmux->Lines();
        ASSERT_EQ(lines.size(), static_cast<size_t>(rows));
        EXPECT_EQ(lines[rows - 3].substr(0, 7 + size.size()), "resize " + size);
        EXPECT_TRUE(lines[rows - 2].starts_with("events ")) << lines[rows - 2];
        EXPECT_EQ(lines[rows - 1].substr(static_cast<size_t>(cols) - 4), "Help");
        EXPECT_EQ(lines[0].substr(static_cast<size_t>(cols) - 5), "12:34");
    }
}

// Every way out leaves the terminal as it was: main screen back with the earlier text, cursor
// shown, keypad and mouse modes off, line modes restored.
struct ExitCase {
    const char* name;
    std::vector<std::string> steps;  // "key:X" literal key, "signal:N" to the demo, "wait:TEXT"
    int exitCode;
    bool closedNormally;
};

const ExitCase kExitCases[] = {
    {"quit_key", {"key:q"}, 0, true},
    {"sigterm", {"signal:15"}, 0, true},
    {"sighup", {"signal:1"}, 0, true},
    {"sigint_from_keyboard", {"named:C-c"}, 0, true},
    {"crash", {"key:c"}, 128 + 6, false},
    {"second_close_while_busy", {"key:s", "wait:busy", "signal:15", "signal:15"}, 128 + 15, false},
};

TEST_P(DemoTest, EveryWayOutRestoresTheTerminal) {
    for (const ExitCase& c : kExitCases) {
        SCOPED_TRACE(c.name);
        auto tmux = Start();
        EXPECT_EQ(tmux->Format("#{alternate_on}"), std::string(GetParam().term) == "vt100" ? "0" : "1");
        const int pid = Pid();
        ASSERT_GT(pid, 0);
        for (const std::string& step : c.steps) {
            const std::string arg = step.substr(step.find(':') + 1);
            if (step.starts_with("key:")) {
                tmux->Keys({arg}, true);
            } else if (step.starts_with("named:")) {
                tmux->Keys({arg});
            } else if (step.starts_with("signal:")) {
                kill(pid, std::stoi(arg));
            } else if (step.starts_with("wait:")) {
                ASSERT_TRUE(tmux->WaitForText(arg));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // separate signals
        }
        std::string screen;
        ASSERT_TRUE(tmux->WaitForText("MODES:", &screen)) << screen;
        // With an alternate screen (xterm), the earlier text is back and the demo's screen gone;
        // without (vt100), the shell carries on below the last screen.
        const bool alternate = std::string(GetParam().term) != "vt100";
        EXPECT_EQ(screen.find("before-demo") != std::string::npos, alternate) << screen;
        if (alternate) {
            EXPECT_EQ(screen.find("Demo"), std::string::npos) << screen;
        }
        EXPECT_NE(screen.find("EXIT=" + std::to_string(c.exitCode) + "\n"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("after-demo modes restored") != std::string::npos, c.closedNormally) << screen;
        EXPECT_NE(screen.find("MODES: icrnl opost icanon echo"), std::string::npos) << screen;
        EXPECT_EQ(tmux->Format("#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{mouse_any_flag}"), "0 1 0 0");
    }
}

// Ctrl-Z gives the terminal back and takes it again on continuing, the screen drawn anew. The
// pane's shell has no job control, so the kernel does not stop the program at all (a process
// group without a shell to continue it is never stopped): the way out and back in happens at
// once.
TEST_P(DemoTest, SuspendTakesTheTerminalAgain) {
    auto tmux = Start();
    tmux->Keys({"C-z"});
    std::string screen;
    ASSERT_TRUE(tmux->WaitForText("resize 80x24", &screen)) << screen;
    const auto lines = tmux->Lines();
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0].substr(0, 4), "Demo") << screen;
    EXPECT_EQ(lines[23].substr(0, 4), "Menu") << screen;
    EXPECT_NE(lines[2].find("Box"), std::string::npos) << screen;
    const bool alternate = std::string(GetParam().term) != "vt100";
    EXPECT_EQ(tmux->Format("#{alternate_on} #{mouse_any_flag}"), alternate ? "1 1" : "0 0");  // vt100: neither
    tmux->Keys({"q"}, true);
    ASSERT_TRUE(tmux->WaitForText("EXIT=0", &screen)) << screen;
}

INSTANTIATE_TEST_SUITE_P(Terminals, DemoTest, ::testing::Values(kColourUtf8, kMonoAscii),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvora::testing

// The whole program in a real terminal (tmux): the soft-key menus, the About dialog, resizing,
// and the terminal left as it was when the program ends. Each test runs its own kalvora with
// its own runtime, configuration and state folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/plausible_time.h"
#include "tests/support/require.h"
#include "tests/system/terminal/tmux.h"

namespace kalvora::testing {
namespace {

struct Terminal {
    const char* name;
    const char* term;
    const char* lang;
};

void PrintTo(const Terminal& t, std::ostream* os) {
    *os << t.name;
}

const Terminal kColour{"xterm", "xterm-256color", "C.UTF-8"};
const Terminal kMono{"vt100", "vt100", "C"};

std::filesystem::path Program() {
    return std::filesystem::path(BuildDir()) / "kalvora";
}

// The About dialog's three lines, as the resource script has them.
std::vector<std::string> AboutTexts() {
    std::ifstream rc(KALVORA_RESOURCE_SCRIPT);
    std::vector<std::string> texts;
    bool inAbout = false;
    for (std::string line; std::getline(rc, line);) {
        if (line.starts_with("IDD_ABOUT "))
            inAbout = true;
        else if (inAbout && line.starts_with("END"))
            break;
        else if (inAbout && line.find("CONTROL \"") != std::string::npos) {
            const size_t open = line.find('"') + 1;
            texts.push_back(line.substr(open, line.find('"', open) - open));
        }
    }
    return texts;
}

class KalvoraTerminal : public ::testing::TestWithParam<Terminal> {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(HaveTmux(), "needs tmux");
        KALVORA_REQUIRE(std::filesystem::exists(Program()), "needs the program built at $KALVORA_BUILD_DIR/kalvora");
        std::string name = "kalvora-tt-" + std::to_string(getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        home_ = std::filesystem::temp_directory_path() / name;
        for (const char* sub : {"run", "config", "state"})
            std::filesystem::create_directories(home_ / sub);
        ::chmod((home_ / "run").c_str(), 0700);
    }
    void TearDown() override {
        tmux_.reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Starts kalvora with `args` in a pane of the given size and waits for its soft keys (the
    // main screen's unless told).
    void Start(const std::string& args, std::pair<std::string, std::string> softKeys = {"Menu", "Help"}, int cols = 80,
               int rows = 24) {
        TmuxOptions o;
        o.cols = cols;
        o.rows = rows;
        o.term = GetParam().term;
        o.env = {"LANG=" + std::string(GetParam().lang),
                 "LC_ALL=",
                 "NO_COLOR=",
                 "TZ=UTC",
                 "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
                 "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                 "XDG_STATE_HOME=" + (home_ / "state").string(),
                 "KALVORA_PIDFILE=" + (home_ / "pid").string()};
        // The pane waits for a first Enter, so that tmux has set it up before anything is
        // written, runs kalvora in the foreground with its process id in KALVORA_PIDFILE, then
        // reports the exit status and the terminal modes left behind.
        const std::string command = "read -r _; echo BEFORE-KALVORA; " + beforeStart_ +
                                    "sh -c 'echo $$ >\"$KALVORA_PIDFILE\"; exec \"$0\" \"$@\"' " +
                                    ShellQuote(Program().string()) + " " + args + "; echo \"EXIT=$?\"; " + afterExit_ +
                                    "echo \"MODES: $(stty -a | tr ' ;' '\\n\\n' | grep -x -E -- "
                                    "'-?(icanon|echo|icrnl|opost)' | tr '\\n' ' ')\"; "
                                    "exec sleep 60";
        tmux_ = std::make_unique<Tmux>(command, o);
        ASSERT_TRUE(tmux_->started());
        tmux_->Keys({"Enter"});
        std::string screen;
        ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return SoftKeys() == softKeys; }, &screen)) << screen;
    }

    std::vector<std::string> Lines() const { return tmux_->Lines(); }

    // The labels on the bottom row, left and right.
    std::pair<std::string, std::string> SoftKeys() const {
        const auto lines = Lines();
        if (lines.empty()) return {};
        std::istringstream words(lines.back());
        std::string left, right, w;
        words >> left;
        while (words >> w)
            right = w;
        return {left, right};
    }

    // The first row from `from` on that shows `text`, or -1.
    int RowOf(const std::string& text, size_t from = 0) const {
        const auto lines = Lines();
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }

    // True when `text` on its row is drawn as the selection: reverse video in monochrome, the
    // selection's yellow background in colour. Follows the row's SGR sequences up to the text.
    bool Highlighted(const std::string& text) const {
        const int row = RowOf(text);
        if (row < 0) return false;
        const std::string styled = tmux_->CaptureRow(row);
        const size_t at = styled.find(text);
        if (at == std::string::npos) return false;
        bool reverse = false;
        int background = -1;
        static const std::regex sgr("\x1b\\[([0-9;]*)m");
        for (auto it = std::sregex_iterator(styled.begin(), styled.begin() + static_cast<ptrdiff_t>(at), sgr);
             it != std::sregex_iterator(); ++it) {
            std::vector<int> params;
            std::istringstream in((*it)[1].str());
            for (std::string p; std::getline(in, p, ';');)
                params.push_back(p.empty() ? 0 : std::stoi(p));
            if (params.empty()) params.push_back(0);
            for (size_t i = 0; i < params.size(); ++i) {
                const int p = params[i];
                if (p == 0)
                    reverse = false, background = -1;
                else if (p == 7)
                    reverse = true;
                else if (p == 27)
                    reverse = false;
                else if (p >= 40 && p <= 47)
                    background = p - 40;
                else if (p == 49)
                    background = -1;
                else if ((p == 38 || p == 48) && i + 1 < params.size())
                    i += params[i + 1] == 5 ? 2 : 4;
            }
        }
        return std::string(GetParam().term) == "vt100" ? reverse : background == 3;
    }

    // Menu, then its Exit item (6); the terminal is as it was and the status is 0.
    void ExitThroughTheMenu() {
        tmux_->Keys({"F1"});
        std::string screen;
        ASSERT_TRUE(tmux_->WaitForText("Exit", &screen)) << screen;
        tmux_->Keys({"6"}, true);
        ExpectRestored(0);
    }

    void ExpectRestored(int exitCode) {
        std::string screen;
        ASSERT_TRUE(tmux_->WaitForText("MODES:", &screen)) << screen;
        EXPECT_NE(screen.find("EXIT=" + std::to_string(exitCode) + "\n"), std::string::npos) << screen;
        EXPECT_NE(screen.find("MODES: icrnl opost icanon echo"), std::string::npos) << screen;
        EXPECT_EQ(tmux_->Format("#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{mouse_any_flag}"), "0 1 0 0");
        if (std::string(GetParam().term) != "vt100") {  // vt100 has no alternate screen
            // The shell's text is back; below it, the log's last lines may follow (scrolling it
            // up), never the screen's strip.
            const std::string all = tmux_->CaptureWithHistory();
            EXPECT_NE(all.find("BEFORE-KALVORA"), std::string::npos) << all;
            EXPECT_EQ(all.find("Help"), std::string::npos) << all;
        }
    }

    // A registry file with a stored destination number, so that "Get time from SMSC" goes
    // straight to the message and its report wait.
    std::string RegistryWithNumber() const {
        const auto file = home_ / "registry.reg";
        std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kalvora]\n"
                               "\"DestPhoneNumber\"=hex:2b,00,31,00,35,00,35,00,35,00,30,00,31,00,30,00,30,00,00\n\n";
        return file.string();
    }

    // The status row: the row above the soft keys.
    std::string StatusRow() const {
        const auto lines = Lines();
        return lines.size() >= 2 ? lines[lines.size() - 2] : std::string();
    }

    std::filesystem::path home_;
    std::unique_ptr<Tmux> tmux_;
    std::string beforeStart_;  // shell commands run before kalvora starts
    std::string afterExit_;    // shell commands run after kalvora has ended, before the modes are shown
};

// F1 opens the main menu, Down walks it to "Exit", Enter ends the program with exit code 0 and
// the terminal as it was.
TEST_P(KalvoraTerminal, MenuExitEndsTheProgram) {
    Start("--ui terminal");
    tmux_->Keys({"F1"});
    std::string screen;
    ASSERT_TRUE(tmux_->WaitForText("Exit", &screen)) << screen;
    for (const char* item : {"Get info", "Routing table", "Get time from SMSC", "Get time(No SMS)", "Settings"})
        EXPECT_GE(RowOf(item), 0) << item << "\n" << screen;
    EXPECT_TRUE(Highlighted("Get info")) << tmux_->Capture(true);
    for (int i = 0; i < 5; ++i) {
        tmux_->Keys({"Down"});
        const char* next[] = {"Routing table", "Get time from SMSC", "Get time(No SMS)", "Settings", "Exit"};
        ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return Highlighted(next[i]); }, &screen))
            << next[i] << "\n"
            << screen;
    }
    tmux_->Keys({"Enter"});
    ExpectRestored(0);
}

// Without --ui the program picks the terminal when stdin and stdout are one; the '[' key is the
// left soft key too.
TEST_P(KalvoraTerminal, TerminalIsTheDefaultAndBracketOpensTheMenu) {
    Start("");
    tmux_->Keys({"["}, true);
    std::string screen;
    ASSERT_TRUE(tmux_->WaitForText("Exit", &screen)) << screen;
    tmux_->Keys({"6"}, true);  // items are numbered: 6 is "Exit"
    ExpectRestored(0);
}

// F2 opens the Help menu, Enter on "About" shows the About dialog with its single "OK" soft
// key; F1 closes it again.
TEST_P(KalvoraTerminal, AboutDialogOpensAndCloses) {
    Start("--ui terminal");
    tmux_->Keys({"F2"});
    std::string screen;
    ASSERT_TRUE(tmux_->WaitForText("About", &screen)) << screen;
    EXPECT_TRUE(Highlighted("About")) << tmux_->Capture(true);
    tmux_->Keys({"Enter"});
    const std::vector<std::string> texts = AboutTexts();
    ASSERT_EQ(texts.size(), 3u);
    ASSERT_TRUE(tmux_->WaitForText(texts[1], &screen)) << screen;
    // Each line centred in the framed dialog (below the title bar), which is centred on the
    // screen. Positions in cells: the frame may be drawn in multi-byte characters.
    const auto lines = Lines();
    const auto cells = [](const std::string& s, size_t bytes) {
        size_t n = 0;
        for (size_t i = 0; i < bytes && i < s.size(); ++i)
            n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
        return static_cast<int>(n);
    };
    for (const std::string& text : texts) {
        const int row = RowOf(text, 1);
        ASSERT_GE(row, 0) << text << "\n" << screen;
        const std::string& line = lines[static_cast<size_t>(row)];
        const int first = cells(line, line.find_first_not_of(' ')), last = cells(line, line.size()) - 1;
        const int at = cells(line, line.find(text));
        EXPECT_LE(std::abs((2 * at + static_cast<int>(text.size()) - 1) - (first + last)), 2) << line;
        EXPECT_LE(std::abs((first + last) - 79), 2) << line;
    }
    EXPECT_EQ(SoftKeys().first, "OK") << screen;
    tmux_->Keys({"F1"});
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string& s) { return s.find(texts[1]) == std::string::npos; }, &screen))
        << screen;
    EXPECT_EQ(SoftKeys(), (std::pair<std::string, std::string>{"Menu", "Help"})) << screen;
    // A mouse click on the right soft key's label opens its menu as F2 does.
    tmux_->Bytes("\x1b[<0;78;24M");
    ASSERT_TRUE(tmux_->WaitForText("About", &screen)) << screen;
    tmux_->Keys({"BSpace"});
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string& s) { return s.find("About") == std::string::npos; }, &screen))
        << screen;
    ExitThroughTheMenu();
}

// Mouse clicks: on the left soft key's label it opens the menu, on a menu item it chooses it.
TEST_P(KalvoraTerminal, MouseClicksSoftKeyAndMenuItem) {
    Start("--ui terminal");
    tmux_->Bytes("\x1b[<0;2;24M");  // "Menu", bottom left (1-based cells)
    std::string screen;
    ASSERT_TRUE(tmux_->WaitForText("Exit", &screen)) << screen;
    const int row = RowOf("6 Exit");
    ASSERT_GT(row, 0) << screen;
    const int col = static_cast<int>(Lines()[static_cast<size_t>(row)].find("Exit"));
    tmux_->Bytes("\x1b[<0;" + std::to_string(col + 1) + ";" + std::to_string(row + 1) + "M");
    ExpectRestored(0);
}

// A resize re-lays the log: it fills the rows between the title bar and the two-row strip at
// the bottom, whatever the height; once it scrolls to new lines, its newest line is on the
// last of them.
TEST_P(KalvoraTerminal, ResizeRelaysTheLog) {
    // Enough report lines to fill any of the heights used.
    std::string args = "--ui terminal";
    for (int i = 0; i < 6; ++i)
        args += " --command 40004";
    Start(args);
    std::string screen;
    // The log's rows are 1 .. rows-3; its last row may be the empty line the caret is on, after
    // the newest line's line break. Returns the newest line's row, or -1 while not filled.
    const auto newestRow = [&](int rows) {
        const auto lines = Lines();
        if (static_cast<int>(lines.size()) != rows) return -1;
        const int last = lines[rows - 3].empty() ? rows - 4 : rows - 3;
        for (int y = 1; y <= last; ++y)
            if (lines[y].empty()) return -1;
        return last;
    };
    const auto filled = [&](int rows) {
        return [&, rows](const std::string&) {
            return newestRow(rows) > 0 && SoftKeys() == std::pair<std::string, std::string>{"Menu", "Help"};
        };
    };
    ASSERT_TRUE(tmux_->WaitFor(filled(24), &screen, std::chrono::milliseconds(15000))) << screen;
    const std::string newest = Lines()[static_cast<size_t>(newestRow(24))];
    for (auto [cols, rows] : {std::pair{100, 40}, std::pair{60, 16}, std::pair{80, 24}}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        tmux_->Resize(cols, rows);
        // The program has drawn the new size when its title bar spans it, the clock at the right
        // end (tmux shows the old rows cut or padded until then).
        static const std::regex clock(".*[0-2][0-9]:[0-5][0-9]$");
        ASSERT_TRUE(tmux_->WaitFor(
            [&](const std::string&) {
                const auto lines = Lines();
                return static_cast<int>(lines.size()) == rows && static_cast<int>(lines[0].size()) <= cols &&
                       static_cast<int>(lines[0].size()) >= cols - 2 && std::regex_match(lines[0], clock) &&
                       SoftKeys().first == "Menu";
            },
            &screen))
            << screen;
        // New lines scroll the log to its end: then it shows whether the log has the new height.
        tmux_->Keys({"F1"});
        ASSERT_TRUE(tmux_->WaitForText("Exit", &screen)) << screen;
        tmux_->Keys({"1"}, true);  // "Get info"
        ASSERT_TRUE(tmux_->WaitFor([&](const std::string& s) { return s.find("Exit") == std::string::npos; }, &screen))
            << screen;
        ASSERT_TRUE(tmux_->WaitFor(filled(rows), &screen, std::chrono::milliseconds(15000))) << screen;
        const auto lines = Lines();
        // Every log row is in use, the newest line at the bottom of the log, right above the
        // strip; the strip's status row holds no log text.
        const int row = newestRow(rows);
        ASSERT_GE(row, rows - 4) << screen;
        const size_t width = std::min<size_t>(newest.size(), static_cast<size_t>(cols));
        EXPECT_EQ(lines[static_cast<size_t>(row)].substr(0, width), newest.substr(0, width)) << screen;
        EXPECT_TRUE(lines[rows - 2].empty()) << screen;
        EXPECT_EQ(lines[rows - 1].substr(static_cast<size_t>(cols) - 4), "Help") << screen;
    }
    ExitThroughTheMenu();
}

// A close request by signal ends the program as "Exit" does.
TEST_P(KalvoraTerminal, SigtermClosesCleanly) {
    Start("--ui terminal");
    int pid = 0;
    std::ifstream(home_ / "pid") >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ExpectRestored(0);
}

// Ctrl-C from the keyboard is a close request too, with an input dialog open on top.
TEST_P(KalvoraTerminal, CtrlCClosesEvenWithADialogOpen) {
    Start("--ui terminal --command 40013", {"OK", "Cancel"});  // the ping dialog
    tmux_->Keys({"C-c"});
    ExpectRestored(0);
}

// The terminal waits on the published frame window together with the keys: a second instance
// started meanwhile hands over to it at once, and the keys still arrive afterwards.
TEST_P(KalvoraTerminal, SecondInstanceBringsItForwardWhileItWaitsForKeys) {
    const std::string trace = (home_ / "first.trace").string();
    Start("--ui terminal --trace " + ShellQuote(trace));
    const std::string second = "env XDG_RUNTIME_DIR=" + ShellQuote((home_ / "run").string()) +
                               " XDG_CONFIG_HOME=" + ShellQuote((home_ / "config").string()) +
                               " XDG_STATE_HOME=" + ShellQuote((home_ / "state").string()) + " " +
                               ShellQuote(Program().string()) + " --ui headless --script - </dev/null 2>" +
                               ShellQuote((home_ / "second.err").string());
    EXPECT_EQ(WEXITSTATUS(std::system(second.c_str())), 3);
    std::string err;
    std::getline(std::ifstream(home_ / "second.err"), err);
    EXPECT_NE(err.find("another instance is running"), std::string::npos) << err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::string events;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(trace);
        events.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (events.find("foreground VaruvAzi") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(events.find("foreground VaruvAzi"), std::string::npos) << events;
    ExitThroughTheMenu();
}

// The title bar's clock turns with the device clock, also when a time setting has moved it away
// from the Linux clock: the network's time is set to a few seconds before a minute.
TEST_P(KalvoraTerminal, TitleClockTurnsWithTheDeviceClock) {
    using namespace std::chrono;
    // The Linux clock's own minute must not turn during the test, or it would redraw anyway.
    if (const auto into = system_clock::now().time_since_epoch() % minutes(1); into > seconds(30))
        std::this_thread::sleep_for(minutes(1) - into + seconds(1));
    const auto now = floor<minutes>(system_clock::now());
    const auto set = now + hours(3) + minutes(17) + seconds(56);  // 3:17 ahead, 4 s to the next minute
    const std::time_t t = system_clock::to_time_t(set);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char iso[32], before[8], after[8];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S", &utc);
    std::strftime(before, sizeof before, "%H:%M", &utc);
    const std::time_t t2 = t + 60;
    gmtime_r(&t2, &utc);
    std::strftime(after, sizeof after, "%H:%M", &utc);
    Start("--ui terminal --modem emulator:network-time=" + std::string(iso) + " --command 40007");
    std::string screen;
    ASSERT_TRUE(tmux_->WaitForText("Phone time has been updated", &screen, seconds(10))) << screen;
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return Lines()[0].ends_with(before); }, &screen)) << screen;
    // The device minute turns within seconds; the Linux clock's is at least 20 s away.
    EXPECT_TRUE(tmux_->WaitFor([&](const std::string&) { return Lines()[0].ends_with(after); }, &screen, seconds(15)))
        << screen;
    ExitThroughTheMenu();
}

// The log scrolls sideways with its caret and back: Home shows the start of the lines again,
// End their end; widening refits the offset, growing shows the last lines.
TEST_P(KalvoraTerminal, LogScrollsSidewaysAndBackAndFollowsItsSize) {
    std::string args = "--ui terminal";
    for (int i = 0; i < 3; ++i)
        args += " --command 40004";
    args += " --command 40007";  // ends with a line longer than 40 columns and no line break
    Start(args, {"Menu", "Help"}, 40, 12);
    std::string screen;
    const auto lastLogLine = [&] {
        const auto lines = Lines();
        for (int y = static_cast<int>(lines.size()) - 3; y >= 1; --y)
            if (!lines[static_cast<size_t>(y)].empty()) return lines[static_cast<size_t>(y)];
        return std::string();
    };
    // The time in the line has no leading zeros: at 10:14:54 the line is 50 characters, and 11 of
    // them are cut, up to "has"; before ten o'clock fewer.
    ASSERT_TRUE(tmux_->WaitFor(
        [&](const std::string&) { return lastLogLine().find("has been updated to ") != std::string::npos; }, &screen,
        std::chrono::seconds(15)))
        << screen;
    // The caret is at the end of that line: it is cut at its start, and so is every other line.
    EXPECT_FALSE(lastLogLine().starts_with("Phone time")) << screen;
    EXPECT_EQ(RowOf("Name: "), -1) << screen;
    tmux_->Keys({"Home"});
    ASSERT_TRUE(
        tmux_->WaitFor([&](const std::string&) { return lastLogLine().starts_with("Phone time has been"); }, &screen))
        << screen;
    EXPECT_GE(RowOf("Name: "), 1) << screen;
    tmux_->Keys({"End"});
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return !lastLogLine().starts_with("Phone time"); }, &screen))
        << screen;
    tmux_->Keys({"Left"});  // the caret moves one back; the end of the line stays in view
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(lastLogLine().starts_with("Phone time")) << tmux_->Capture();
    // Wider: the whole line fits, so the offset goes.
    tmux_->Resize(80, 12);
    ASSERT_TRUE(
        tmux_->WaitFor([&](const std::string&) { return lastLogLine().starts_with("Phone time has been"); }, &screen))
        << screen;
    // Taller: the log's rows fill with its last lines, the newest on the row above the strip.
    tmux_->Resize(80, 30);
    ASSERT_TRUE(tmux_->WaitFor(
        [&](const std::string&) {
            const auto lines = Lines();
            if (lines.size() != 30) return false;
            for (int y = 1; y <= 27; ++y)
                if (lines[static_cast<size_t>(y)].empty()) return false;
            return lines[27].starts_with("Phone time has been");
        },
        &screen))
        << screen;
    ExitThroughTheMenu();
}

// An input dialog starts with no field focused and says so in the status row; Tab and Shift-Tab
// walk the fields, the terminal cursor standing at the focused field's caret.
TEST_P(KalvoraTerminal, FocusIsShownAndTabWalksTheFields) {
    Start("--ui terminal --command 40013", {"OK", "Cancel"});  // the ping dialog
    std::string screen;
    ASSERT_TRUE(
        tmux_->WaitFor([&](const std::string&) { return StatusRow().find("Tab") != std::string::npos; }, &screen))
        << screen;
    const int hostRow = RowOf("localhost");
    ASSERT_GT(hostRow, 0) << screen;
    // In cells: the frame before it may be drawn in multi-byte characters.
    const std::string hostLine = Lines()[static_cast<size_t>(hostRow)];
    int hostCol = 0;
    for (size_t i = 0; i < hostLine.find("localhost"); ++i)
        hostCol += (static_cast<unsigned char>(hostLine[i]) & 0xC0) != 0x80;
    const auto cursor = [&] { return tmux_->Format("#{cursor_flag} #{cursor_x},#{cursor_y}"); };
    const auto at = [](int x, int y) { return "1 " + std::to_string(x) + "," + std::to_string(y); };
    EXPECT_NE(cursor(), at(hostCol + 9, hostRow));
    tmux_->Keys({"Tab"});
    // The host field's text is selected, the caret after it.
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return cursor() == at(hostCol + 9, hostRow); }, &screen))
        << cursor() << "\n"
        << screen;
    EXPECT_EQ(StatusRow().find_first_not_of(' '), std::string::npos) << screen;
    tmux_->Keys({"10.0.0.1"}, true);  // replaces the selection
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return cursor() == at(hostCol + 8, hostRow); }, &screen))
        << cursor() << "\n"
        << screen;
    EXPECT_EQ(RowOf("localhost"), -1) << screen;
    tmux_->Keys({"Tab"});
    ASSERT_TRUE(tmux_->WaitFor(
        [&](const std::string&) {
            return tmux_->Format("#{cursor_y}") == std::to_string(hostRow + 1) ||
                   tmux_->Format("#{cursor_y}") == std::to_string(hostRow + 2);
        },
        &screen))
        << cursor() << "\n"
        << screen;
    tmux_->Keys({"BTab"});
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return cursor() == at(hostCol + 8, hostRow); }, &screen))
        << cursor() << "\n"
        << screen;
    tmux_->Keys({"F2"});  // Cancel
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return SoftKeys().first == "Menu"; }, &screen)) << screen;
    ExitThroughTheMenu();
}

// Esc never deletes: in an input dialog it is Cancel, on a menu and in the About box it is Back.
TEST_P(KalvoraTerminal, EscCancelsAnInputDialogAndIsBackElsewhere) {
    Start("--ui terminal --command 40013", {"OK", "Cancel"});
    std::string screen;
    tmux_->Keys({"Tab"});  // the host field, its text selected: Back would delete it
    ASSERT_TRUE(
        tmux_->WaitFor([&](const std::string&) { return StatusRow().find("Tab") == std::string::npos; }, &screen))
        << screen;
    tmux_->Keys({"Escape"});
    ASSERT_TRUE(tmux_->WaitFor(
        [&](const std::string&) {
            return SoftKeys() == std::pair<std::string, std::string>{"Menu", "Help"};
        },
        &screen))
        << screen;
    EXPECT_EQ(RowOf("Ping utility"), -1) << screen;
    // The ping dialog ended through Cancel: nothing was pinged.
    EXPECT_EQ(RowOf("Pinging"), -1) << screen;
    tmux_->Keys({"F2"});
    ASSERT_TRUE(tmux_->WaitForText("About", &screen)) << screen;
    tmux_->Keys({"Escape"});
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string& s) { return s.find("About") == std::string::npos; }, &screen))
        << screen;
    tmux_->Keys({"F2", "Enter"});
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return SoftKeys().first == "OK"; }, &screen)) << screen;
    tmux_->Keys({"Escape"});
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return SoftKeys().first == "Menu"; }, &screen)) << screen;
    ExitThroughTheMenu();
}

// Ctrl-C during a wait (a slow network taking the message) is acknowledged while the step ends;
// a second one ends the program at once, the terminal restored and what was typed meanwhile not
// left for the shell. (The program is held stopped between the two, so that the first's step,
// which ends within a second, cannot end the run before the second comes.)
TEST_P(KalvoraTerminal, CtrlCDuringAWaitIsAcknowledgedAndASecondEndsAtOnce) {
    // The pane's shell outlives a kalvora ended by SIGINT (it would end with it otherwise).
    beforeStart_ = "trap : INT; ";
    afterExit_ = "read -r -t 1 left; echo \"LEFT=[$left]\"; ";
    Start("--ui terminal --registry " + RegistryWithNumber() +
          " --modem emulator:submit-delay=60000,report=none --command 40006");
    std::string screen;
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return StatusRow().starts_with("Sending message"); }, &screen,
                               std::chrono::seconds(10)))
        << screen;
    tmux_->Keys({"C-c"});
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return StatusRow().starts_with("Ctrl-C again to quit now"); },
                               &screen))
        << screen;
    EXPECT_EQ(SoftKeys(), (std::pair<std::string, std::string>{"Menu", "Help"})) << screen;
    int pid = 0;
    std::ifstream(home_ / "pid") >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    tmux_->Keys({"typed-ahead", "Enter"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tmux_->Keys({"C-c"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_TRUE(tmux_->WaitForText("LEFT=", &screen)) << screen;
    EXPECT_NE(screen.find("LEFT=[]"), std::string::npos) << screen;
    ExpectRestored(130);  // ended by the signal
}

// A resize during a wait is laid out at once, the wait still shown. A Ctrl-C then ends the
// report wait as its time-out would, and the program after the step (the report not received:
// exit status 1).
TEST_P(KalvoraTerminal, ResizeDuringAWaitIsLaidOutAtOnce) {
    beforeStart_ = "trap : INT; ";
    Start("--ui terminal --registry " + RegistryWithNumber() + " --modem emulator:report=none --command 40006");
    std::string screen;
    ASSERT_TRUE(
        tmux_->WaitFor([&](const std::string&) { return StatusRow().starts_with("Waiting for delivery report"); },
                       &screen, std::chrono::seconds(10)))
        << screen;
    tmux_->Resize(100, 30);
    static const std::regex clock(".*[0-2][0-9]:[0-5][0-9]$");
    ASSERT_TRUE(tmux_->WaitFor(
        [&](const std::string&) {
            const auto lines = Lines();
            return lines.size() == 30 && lines[0].size() >= 98 && lines[0].size() <= 100 &&
                   std::regex_match(lines[0], clock) && StatusRow().starts_with("Waiting for delivery report") &&
                   SoftKeys().second == "Help" && lines[29].size() >= 98;
        },
        &screen))
        << screen;
    tmux_->Keys({"C-c"});
    ExpectRestored(1);
}

// A message the host writes while the screen is up (a --menu item that does not exist) is said in
// the status row at once, never written over the screen: it follows on stderr once the terminal
// is restored.
TEST_P(KalvoraTerminal, HostMessagesWaitUntilTheScreenIsGone) {
    Start("--ui terminal --menu Nope");
    // The status row says it at once; stderr, which is the screen now, only after.
    std::string screen;
    ASSERT_TRUE(tmux_->WaitForText("no menu item 'Nope' on the screen", &screen)) << screen;
    EXPECT_EQ(screen.find("kalvora: no menu item"), std::string::npos) << screen;
    tmux_->Keys({"F1"});
    ASSERT_TRUE(tmux_->WaitForText("Exit", &screen)) << screen;
    EXPECT_EQ(screen.find("kalvora: no menu item"), std::string::npos) << screen;
    tmux_->Keys({"6"}, true);
    ASSERT_TRUE(tmux_->WaitForText("MODES:", &screen)) << screen;
    const std::string all = tmux_->CaptureWithHistory();
    const size_t message = all.find("kalvora: no menu item 'Nope'");
    EXPECT_NE(message, std::string::npos) << all;
    EXPECT_LT(message, all.find("EXIT=")) << all;
}

// The mouse: reports in the SGR form (any column), the wheel scrolls the log.
TEST_P(KalvoraTerminal, WheelScrollsTheLogAndClicksArriveBeyondColumn223) {
    std::string args = "--ui terminal";
    for (int i = 0; i < 4; ++i)
        args += " --command 40004";
    Start(args, {"Menu", "Help"}, 240, 24);
    if (std::string(GetParam().term) != "vt100") {
        EXPECT_EQ(tmux_->Format("#{mouse_sgr_flag}"), "1");
    }
    std::string screen;
    // Filled: the log's last row (21, above the strip) holds the newest line.
    ASSERT_TRUE(
        tmux_->WaitFor([&](const std::string&) { return !Lines()[20].empty(); }, &screen, std::chrono::seconds(15)))
        << screen;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = Lines();
    tmux_->Bytes("\x1b[<64;10;5M");  // one notch up, over the log
    ASSERT_TRUE(tmux_->WaitFor(
        [&](const std::string&) {
            const auto lines = Lines();
            return lines.size() == before.size() && lines[20 + 0] != before[20] && lines[20] == before[17];
        },
        &screen))
        << screen;
    tmux_->Bytes("\x1b[<65;10;5M");
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string&) { return Lines()[20] == before[20]; }, &screen)) << screen;
    tmux_->Bytes("\x1b[<0;236;24M");  // the right soft key's label, beyond column 223
    ASSERT_TRUE(tmux_->WaitForText("About", &screen)) << screen;
    tmux_->Keys({"Escape"});
    ASSERT_TRUE(tmux_->WaitFor([&](const std::string& s) { return s.find("About") == std::string::npos; }, &screen))
        << screen;
    ExitThroughTheMenu();
}

// After the screen has gone, the log's last lines are in the terminal (where it has an
// alternate screen; elsewhere the last frame stays).
TEST_P(KalvoraTerminal, LogStaysInTheTerminalAfterExit) {
    Start("--ui terminal --command 40004");
    std::string screen;
    ASSERT_TRUE(tmux_->WaitForText("Network adapters:", &screen, std::chrono::seconds(10))) << screen;
    tmux_->Keys({"F1"});
    ASSERT_TRUE(tmux_->WaitForText("Exit", &screen)) << screen;
    tmux_->Keys({"6"}, true);
    ExpectRestored(0);
    screen = tmux_->Capture();
    const size_t log = screen.find("Network adapters:");
    EXPECT_NE(log, std::string::npos) << screen;
    EXPECT_LT(log, screen.find("EXIT=0")) << screen;
}

// A close signal during the 25 s wait for a delivery report ends the wait and then the program,
// within 2 s; two signals at once end it by the second, with the terminal put back either way.
TEST_P(KalvoraTerminal, CloseSignalsDuringAReportWait) {
    const struct Case {
        const char* name;
        std::vector<int> signals;
        int exitCode;
    } cases[] = {{"one TERM", {SIGTERM}, 1}, {"TERM and INT at once", {SIGTERM, SIGINT}, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("--ui terminal --registry " + RegistryWithNumber() +
              " --modem emulator:" + kalvora::test::NetworkTimeSetting() + ",report=none --command 40006");
        std::string screen;
        ASSERT_TRUE(tmux_->WaitForText("Waiting for delivery report", &screen)) << screen;
        int pid = 0;
        std::ifstream(home_ / "pid") >> pid;
        ASSERT_GT(pid, 0);
        // Stopped, several signals are pending together and arrive as one burst.
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        for (int sig : c.signals)
            ASSERT_EQ(kill(pid, sig), 0);
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(tmux_->WaitForText("MODES:", &screen)) << screen;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2)) << "the run did not end promptly";
        if (c.exitCode >= 0) {
            // The report not received is a failed step (exit status 1); the command went on to its end.
            ExpectRestored(c.exitCode);
            EXPECT_NE(tmux_->CaptureWithHistory().find("Your time has been updated"), std::string::npos) << screen;
        } else {
            // Ended by the second signal (128 + its number), the terminal restored all the same.
            EXPECT_TRUE(screen.find("EXIT=143") != std::string::npos || screen.find("EXIT=130") != std::string::npos)
                << screen;
            EXPECT_NE(screen.find("MODES: icrnl opost icanon echo"), std::string::npos) << screen;
            EXPECT_EQ(tmux_->Format("#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{mouse_any_flag}"),
                      "0 1 0 0");
        }
        tmux_.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, KalvoraTerminal, ::testing::Values(kColour, kMono),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs `command` in a pane, TERM set there to `term`, and gives back the pane's text once the
// command has ended.
std::string RunInPane(const std::string& command, const std::string& term, int* status) {
    TmuxOptions o;
    const auto home = std::filesystem::temp_directory_path() / ("kalvora-tt-" + std::to_string(getpid()) + "-plain");
    for (const char* sub : {"run", "config", "state"})
        std::filesystem::create_directories(home / sub);
    ::chmod((home / "run").c_str(), 0700);
    o.env = {"XDG_RUNTIME_DIR=" + (home / "run").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
             "XDG_STATE_HOME=" + (home / "state").string()};
    Tmux tmux("export TERM=" + term + "; " + command + "; echo \"EXIT=$?\"", o);
    std::string screen;
    *status = tmux.WaitForText("EXIT=", &screen, std::chrono::seconds(15)) ? 0 : -1;
    screen = tmux.CaptureWithHistory();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return screen;
}

// A terminal that cannot address the cursor is refused before anything is drawn, with the way
// out named.
TEST(KalvoraTerminalTypes, NoCursorAddressingIsRefused) {
    KALVORA_REQUIRE(HaveTmux(), "needs tmux");
    KALVORA_REQUIRE(std::filesystem::exists(Program()), "needs the program built at $KALVORA_BUILD_DIR/kalvora");
    int status = 0;
    const std::string screen = RunInPane(ShellQuote(Program().string()) + " --ui terminal", "dumb", &status);
    ASSERT_EQ(status, 0) << screen;
    EXPECT_NE(screen.find("cannot move the cursor"), std::string::npos) << screen;
    EXPECT_NE(screen.find("--ui headless"), std::string::npos) << screen;
    EXPECT_NE(screen.find("EXIT=2"), std::string::npos) << screen;
}

// Started at a terminal with its output piped on, the program says that it runs headless.
TEST(KalvoraTerminalTypes, PipedOutputSaysItRunsHeadless) {
    KALVORA_REQUIRE(HaveTmux(), "needs tmux");
    KALVORA_REQUIRE(std::filesystem::exists(Program()), "needs the program built at $KALVORA_BUILD_DIR/kalvora");
    int status = 0;
    const std::string screen =
        RunInPane(ShellQuote(Program().string()) + " --menu 'Get info' | cat", "xterm-256color", &status);
    ASSERT_EQ(status, 0) << screen;
    EXPECT_NE(screen.find("stdout is not a terminal"), std::string::npos) << screen;
    EXPECT_NE(screen.find("headless"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Network adapters:"), std::string::npos) << screen;  // the log, through the pipe
}

}  // namespace
}  // namespace kalvora::testing

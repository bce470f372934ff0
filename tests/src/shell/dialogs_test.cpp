// The main dialog's command table and size rule, the soft-key dialogs and the Back key, run as
// real modal dialogs with scripted input.
#include <gtest/gtest.h>

#include <vector>

#include "host/api/shell.h"
#include "host/ui/ui.h"
#include "src/shell/commands.h"
#include "src/shell/input_dialog.h"
#include "src/shell/shell.h"
#include "tests/support/program.h"

using kalvora::screen::Input;
using kalvora::screen::Key;
using kalvora::testing::ScriptedPresenter;

namespace {

struct Ui {
    Ui() {
        kalvora::ui::Reset();
        kalvora::ui::Attach(&presenter);
    }
    ~Ui() { kalvora::ui::Reset(); }
    ScriptedPresenter presenter;
};

Input Command(uint64_t wParam) {
    Input in = kalvora::screen::MakeInput(Input::Kind::Command);
    in.command = wParam;
    return in;
}

RECT RectOf(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}

}  // namespace

TEST(MainDialog, CommandsMatchTheWholeWParam) {
    Ui ui;
    std::vector<bool> open;
    ui.presenter.onRead = [&] { open.push_back(kalvora::ui::MainDialog() != nullptr); };
    ui.presenter.inputs = {Command(MAKEWPARAM(IDM_EXIT, 1)), Command(1), Command(2), Command(IDM_HELP),
                           Command(IDM_EXIT)};
    EXPECT_EQ(RunDialog(IDD_MAIN, MainDlgProc), 1);
    // Open at each wait until the plain Exit command ended it.
    EXPECT_EQ(open, std::vector<bool>(5, true));
    EXPECT_TRUE(ui.presenter.inputs.empty());
}

TEST(MainDialog, TitleAndSoftKeysComeWithTheBar) {
    Ui ui;
    HWND main = nullptr;
    ui.presenter.onRead = [&] { main = kalvora::ui::MainDialog(); };
    ui.presenter.inputs = {Command(IDM_HELP)};
    RunDialog(IDD_MAIN, MainDlgProc);
    ASSERT_NE(main, nullptr);
    const std::string bottom = ui.presenter.last.RowText(ui.presenter.last.rows() - 1);
    EXPECT_EQ(bottom.substr(0, 4), "Menu");
    EXPECT_EQ(bottom.substr(bottom.size() - 4), "Help");
    EXPECT_NE(ui.presenter.last.RowText(0).find("Kalvora"), std::string::npos);
}

TEST(MainDialog, SizeRuleLeavesTheStrip) {
    Ui ui;
    struct Case {
        int width, height;
        RECT log;
    } cases[] = {
        {352, 416, {0, 0, 352, 384}},
        {640, 32, {0, 0, 640, 0}},
        {100, 20, {0, 0, 100, 0}},  // a client lower than the strip leaves the log no height
        {0, 0, {0, 0, 0, 0}},
    };
    std::vector<RECT> seen;
    RECT initial{};
    ui.presenter.onRead = [&] {
        if (!seen.empty()) return;
        const HWND main = kalvora::ui::MainDialog();
        const HWND log = GetDlgItem(main, IDC_LOG);
        initial = RectOf(log);
        for (const Case& c : cases) {
            SendMessageW(main, WM_SIZE, 0, MAKELPARAM(c.width, c.height));
            seen.push_back(RectOf(log));
        }
    };
    RunDialog(IDD_MAIN, MainDlgProc);
    // Shown on a 44 x 27 screen: the work area below the title row is 352 x 416 pixels.
    EXPECT_EQ(initial.right, 352);
    EXPECT_EQ(initial.bottom, 384);
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].left, cases[i].log.left) << i;
        EXPECT_EQ(seen[i].top, cases[i].log.top) << i;
        EXPECT_EQ(seen[i].right, cases[i].log.right) << i;
        EXPECT_EQ(seen[i].bottom, cases[i].log.bottom) << i;
    }
}

namespace {

int g_outerEnded = 0;
std::vector<int> g_order;

INT_PTR CALLBACK InnerProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) PostMessageW(hDlg, WM_COMMAND, 77, 0);
    if (msg == WM_COMMAND && wParam == 77) {
        g_order.push_back(2);
        EndDialog(hDlg, 7);
    }
    return 0;
}

INT_PTR CALLBACK OuterProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM) {
    if (msg != WM_COMMAND) return 0;
    if (wParam == 66) {
        g_order.push_back(1);
        // The inner loop also delivers the outer dialog's messages.
        PostMessageW(hDlg, WM_COMMAND, 88, 0);
        const INT_PTR inner = RunDialog(IDD_ABOUT, InnerProc);
        g_order.push_back(static_cast<int>(inner));
    } else if (wParam == 88) {
        g_order.push_back(3);
    } else if (wParam == 99) {
        ++g_outerEnded;
        EndDialog(hDlg, 5);
    }
    return 0;
}

}  // namespace

TEST(ModalLoop, NestedDialogsEndInnermostFirst) {
    Ui ui;
    g_order.clear();
    g_outerEnded = 0;
    ui.presenter.inputs = {Command(66), Command(99)};
    // Commands go to the bottom dialog; 66 opens the inner one from inside the outer's handler.
    EXPECT_EQ(RunDialog(IDD_PLACEHOLDER, OuterProc), 5);
    EXPECT_EQ(g_outerEnded, 1);
    // The inner dialog (made foreground) got 77 while the outer's 88 waited in the same queue.
    EXPECT_EQ(g_order, (std::vector<int>{1, 3, 2, 7}));
}

TEST(ModalLoop, UnreadableTemplateReturnsMinusOneAtOnce) {
    Ui ui;
    // An extended template (signature 0xFFFF after the version word) is not a template this system reads.
    alignas(4) const WORD extended[16] = {1, 0xFFFF};
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(extended), nullptr, OuterProc, 0), -1);
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, nullptr, nullptr, OuterProc, 0), -1);
}

TEST(InfoDialogs, OkAndCloseEndThemOtherCommandsDoNot) {
    for (DLGPROC proc : {AboutDlgProc, PlaceholderDlgProc}) {
        for (const bool viaClose : {false, true}) {
            Ui ui;
            int waits = 0;
            ui.presenter.onRead = [&] { ++waits; };
            ui.presenter.inputs = {
                Command(IDM_INFO_OK + (1u << 16)), Command(1), Command(2),
                viaClose ? kalvora::screen::MakeInput(Input::Kind::Close) : kalvora::screen::MakeKey(Key::SoftLeft)};
            EXPECT_EQ(RunDialog(IDD_ABOUT, proc), 1);
            EXPECT_EQ(waits, 4);  // it ended on the fourth input, not before
        }
    }
}

TEST(InfoDialogs, BackClosesThemButNotTheMainScreen) {
    Ui ui;
    std::vector<bool> mainInFront;
    ui.presenter.onRead = [&] { mainInFront.push_back(GetForegroundWindow() == kalvora::ui::MainDialog()); };
    ui.presenter.inputs = {kalvora::screen::MakeKey(Key::Back), Command(IDM_HELP_BUTTON),
                           kalvora::screen::MakeKey(Key::Back), Command(IDM_EXIT)};
    EXPECT_EQ(RunDialog(IDD_MAIN, MainDlgProc), 1);
    EXPECT_EQ(mainInFront, (std::vector<bool>{true, true, false, true}));
}

namespace {

std::vector<std::pair<WPARAM, LPARAM>> g_hotKeys;
int g_okWork = 0;

void NoInit(HWND) {}
void CountOk(HWND) {
    ++g_okWork;
}

INT_PTR CALLBACK RecordingInputProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_HOTKEY) g_hotKeys.emplace_back(wParam, lParam);
    return InputDlgProc(hDlg, msg, wParam, lParam, NoInit, CountOk);
}

}  // namespace

TEST(InputDialogs, BackGoesToTheFocusedEditAndReportsItsRelease) {
    Ui ui;
    g_hotKeys.clear();
    g_okWork = 0;
    std::u16string hostText;
    auto& in = ui.presenter.inputs;
    in.push_back(kalvora::screen::MakeKey(Key::Down));  // focus the first edit box, its text selected
    ui.presenter.Type(u"abc");
    in.push_back(kalvora::screen::MakeKey(Key::Back));
    in.push_back(kalvora::screen::MakeKey(Key::Left));
    in.push_back(kalvora::screen::MakeKey(Key::Back));
    ui.presenter.onRead = [&] {
        if (HWND fg = GetForegroundWindow())
            hostText = [&] {
                WCHAR buf[64] = {};
                GetDlgItemTextW(fg, IDC_PING_HOST, buf, 64);
                return std::u16string(buf);
            }();
    };
    EXPECT_EQ(RunDialog(IDD_PING, RecordingInputProc), 1);
    EXPECT_EQ(hostText, u"b");  // "abc", Back -> "ab", Left, Back -> "b": the dialog stayed open
    ASSERT_EQ(g_hotKeys.size(), 4u);
    EXPECT_EQ(g_hotKeys[0], (std::pair<WPARAM, LPARAM>{0, MAKELPARAM(0, VK_TBACK)}));
    EXPECT_EQ(g_hotKeys[1], (std::pair<WPARAM, LPARAM>{100, MAKELPARAM(MOD_KEYUP, VK_TBACK)}));
    EXPECT_EQ(g_okWork, 0);  // closed by the end of input, not by OK
}

TEST(InputDialogs, OkDoesTheWorkCancelDoesNotNotificationsDoNeither) {
    struct Case {
        uint64_t command;
        int work;
        bool ends;
    } cases[] = {{1, 1, true}, {2, 0, true}, {MAKEWPARAM(1, 1), 0, false}, {MAKEWPARAM(2, 5), 0, false}};
    for (const Case& c : cases) {
        Ui ui;
        g_okWork = 0;
        ui.presenter.inputs = {Command(c.command), Command(12345)};
        EXPECT_EQ(RunDialog(IDD_PING, RecordingInputProc), 1);
        EXPECT_EQ(g_okWork, c.work) << c.command;
        EXPECT_EQ(ui.presenter.inputs.size(), c.ends ? 1u : 0u) << c.command;
    }
}

TEST(InputDialogs, HotKeyForAnotherKeyDoesNothing) {
    Ui ui;
    std::u16string text;
    ui.presenter.onRead = [&] {
        HWND fg = GetForegroundWindow();
        if (!fg || !text.empty()) return;
        SetDlgItemTextW(fg, IDC_PING_HOST, u"xyz");
        SetFocus(GetDlgItem(fg, IDC_PING_HOST));
        SendMessageW(GetDlgItem(fg, IDC_PING_HOST), EM_SETSEL, 3, 3);
        SendMessageW(fg, WM_HOTKEY, 100, MAKELPARAM(0, VK_LEFT));
        WCHAR buf[16] = {};
        GetDlgItemTextW(fg, IDC_PING_HOST, buf, 16);
        text = buf;
    };
    RunDialog(IDD_PING, RecordingInputProc);
    EXPECT_EQ(text, u"xyz");
}

TEST(InputDialogs, FocusStartsNowhereUpTakesTheLastTabStopAndTypingNeedsFocus) {
    Ui ui;
    std::u16string host, ttl;
    ui.presenter.Type(u"x");  // no control has the focus yet: nothing receives it
    ui.presenter.inputs.push_back(kalvora::screen::MakeKey(Key::Up));
    ui.presenter.Type(u"7");  // the last tab stop (TTL) had its text selected: replaced
    ui.presenter.inputs.push_back(kalvora::screen::MakeKey(Key::Up));
    ui.presenter.Type(u"h");  // Up again: the host box, its text selected
    ui.presenter.onRead = [&] {
        HWND fg = GetForegroundWindow();
        if (!fg) return;
        WCHAR buf[64] = {};
        GetDlgItemTextW(fg, IDC_PING_HOST, buf, 64);
        host = buf;
        GetDlgItemTextW(fg, IDC_PING_TTL, buf, 64);
        ttl = buf;
    };
    EXPECT_EQ(RunDialog(IDD_PING, PingDlgProc), 1);
    EXPECT_EQ(ttl, u"7");
    EXPECT_EQ(host, u"h");
}

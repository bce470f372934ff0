// The output log and the status check, against a real log control.
#include "src/shell/log.h"

#include <gtest/gtest.h>

#include <string>

#include "host/api/window.h"
#include "tests/support/program.h"

using kalvora::testing::ProgramLog;

TEST(CheckStatus, LogsOnlyNegativeStatusesWithTheirLow16Bits) {
    struct Case {
        HRESULT status;
        int result;
        const char16_t* logged;
    } cases[] = {
        {0, 0, u""},
        {1, 0, u""},
        {0x7FFFFFFF, 0, u""},
        {-1, 1, u"C: 0xffff F: Op\r\n"},
        {static_cast<HRESULT>(0x80000000), 1, u"C: 0x0 F: Op\r\n"},
        {static_cast<HRESULT>(0x800705B4), 1, u"C: 0x5b4 F: Op\r\n"},
        {E_FAIL, 1, u"C: 0x4005 F: Op\r\n"},
    };
    for (const Case& c : cases) {
        ProgramLog log;
        g_lastStatus = c.status;
        EXPECT_EQ(CheckStatus(u"Op"), c.result) << std::hex << c.status;
        EXPECT_EQ(log.Text(), c.logged) << std::hex << c.status;
    }
}

TEST(CheckStatus, NamesTheOperation) {
    ProgramLog log;
    g_lastStatus = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    EXPECT_EQ(CheckStatus(u"SmsGetMessageStatus"), 1);
    EXPECT_EQ(log.Text(), u"C: 0x5b4 F: SmsGetMessageStatus\r\n");
}

TEST(Log, NarrowTextIsCodePage1250) {
    ProgramLog log;
    LogPrintfA("%s \xB9\r\n", "a");
    EXPECT_EQ(log.Text(), u"a \u0105\r\n");
}

TEST(Log, AppendsJoinOnOneLineUntilALineBreak) {
    ProgramLog log;
    LogPrintfW(u"a");
    LogPrintfA("b\r\n");
    LogPrintfW(u"%d|%x|%02X|%s\r\n", -5, 255u, 10u, u"w");
    EXPECT_EQ(log.Text(), u"ab\r\n-5|ff|0A|w\r\n");
    EXPECT_EQ(SendMessageW(log.log(), EM_GETLINECOUNT, 0, 0), 3);
}

TEST(Log, CaretAndViewFollowTheEnd) {
    ProgramLog log;
    for (int i = 0; i < 100; ++i)
        LogPrintfA("line %d\r\n", i);
    DWORD start = 0, end = 0;
    SendMessageW(log.log(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const DWORD length = static_cast<DWORD>(GetWindowTextLengthW(log.log()));
    EXPECT_EQ(start, length);
    EXPECT_EQ(end, length);
    // The log is 24 rows high: the caret's line (the empty one after the last break) is the last row.
    EXPECT_EQ(SendMessageW(log.log(), EM_GETFIRSTVISIBLELINE, 0, 0), 101 - 24);
    EXPECT_EQ(GetFocus(), log.log());
}

TEST(Log, TextLongerThanTheBufferIsCutAtTheBuffer) {
    ProgramLog log;
    const std::u16string wide(1000, u'w');
    LogPrintfW(u"%s", wide.c_str());
    EXPECT_EQ(log.Text(), std::u16string(665, u'w'));

    ProgramLog narrowLog;
    const std::string narrow(1000, 'n');
    LogPrintfA("%s", narrow.c_str());
    EXPECT_EQ(narrowLog.Text(), std::u16string(665, u'n'));
}

namespace {

// A presenter that counts what the window system gives it, and wants frames only when told.
class CountingPresenter final : public kalvora::screen::Presenter {
public:
    kalvora::screen::Point Size() const override { return kalvora::screen::Point{44, 27}; }
    void Present(const kalvora::screen::Canvas&) override { ++frames; }
    void Connect(kalvora::kernel::EventLoop&, kalvora::screen::InputSink) override {}
    bool WantsFrames() const override { return wants; }
    void Idle() override { ++idles; }

    bool wants = false;
    int frames = 0;
    int idles = 0;
};

}  // namespace

// While no frame would be seen, appends render nothing (the presenter only hears of the moments,
// throttled); once frames are wanted, a change is rendered once.
TEST(LogPrintfW, NoFrameIsRenderedWhileNobodyLooks) {
    ProgramLog log;
    CountingPresenter presenter;
    kalvora::ui::Attach(&presenter);
    for (int i = 0; i < 2000; ++i)
        LogPrintfW(u"Reply %d\r\n", i);
    UpdateWindow(g_hMainDlg);  // a forced refresh
    EXPECT_EQ(presenter.frames, 0);
    EXPECT_GE(presenter.idles, 1);
    presenter.wants = true;
    UpdateWindow(g_hMainDlg);
    EXPECT_EQ(presenter.frames, 1);
    UpdateWindow(g_hMainDlg);
    EXPECT_EQ(presenter.frames, 1) << "nothing changed since";
    LogPrintfW(u"one more\r\n");
    UpdateWindow(g_hMainDlg);
    EXPECT_EQ(presenter.frames, 2);
    kalvora::ui::Detach();
}

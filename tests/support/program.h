// Fixtures for tests of the program's routines: a stand-in main dialog whose log (control 1001)
// collects what the routines append, and a scripted presenter that feeds input to real modal
// dialogs and keeps the frames it was shown.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/api/window.h"
#include "host/kernel/utf.h"
#include "host/screen/canvas.h"
#include "host/screen/presenter.h"
#include "host/ui/ui.h"
#include "resources/resource.h"
#include "src/shell/log.h"

namespace kalvora::testing {

using kernel::ToUtf8;

// Input for real dialogs: each Read gives the next queued input; when none is left, a close
// request, so that every dialog a test opens ends.
class ScriptedPresenter final : public screen::Presenter {
public:
    explicit ScriptedPresenter(int cols = 44, int rows = 27) : cols_(cols), rows_(rows) {}
    screen::Point Size() const override { return screen::Point{cols_, rows_}; }
    void Present(const screen::Canvas& canvas) override { last = canvas; }
    void Connect(kalvora::kernel::EventLoop& loop, kalvora::screen::InputSink push) override {
        polled.Start(
            loop, [this] { return Next(); }, std::move(push));
    }
    std::optional<screen::Input> Next() {
        if (onRead) onRead();
        if (inputs.empty()) return screen::MakeInput(screen::Input::Kind::Close);
        screen::Input in = inputs.front();
        inputs.pop_front();
        return in;
    }
    void LogAppended(std::u16string_view text) override { mirrored += text; }

    void Key(screen::Key key) { inputs.push_back(screen::MakeKey(key)); }
    void Type(std::u16string_view text) {
        for (char16_t ch : text)
            inputs.push_back(screen::MakeKey(screen::Key::Char, ch));
    }

    std::deque<screen::Input> inputs;
    kalvora::screen::PolledInput polled;
    std::function<void()> onRead;  // called at every wait for input, before the next input
    screen::Canvas last;
    std::u16string mirrored;

private:
    int cols_, rows_;
};

// A main dialog stand-in with the log control; g_hMainDlg points at it while the fixture lives.
class ProgramLog {
public:
    ProgramLog() {
        ui::Reset();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"KalvoraTestMain";
        RegisterClassW(&wc);
        g_hMainDlg =
            CreateWindowExW(0, u"KalvoraTestMain", u"", WS_POPUP, 0, 16, 352, 416, nullptr, nullptr, nullptr, nullptr);
        CreateWindowExW(0, u"EDIT", u"",
                        WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL, 0, 0, 352,
                        384, g_hMainDlg, reinterpret_cast<HMENU>(static_cast<intptr_t>(IDC_LOG)), nullptr, nullptr);
        g_lastStatus = 0;
    }
    ~ProgramLog() {
        ui::Reset();
        g_hMainDlg = nullptr;
        g_lastStatus = 0;
    }
    ProgramLog(const ProgramLog&) = delete;
    ProgramLog& operator=(const ProgramLog&) = delete;

    HWND log() const { return GetDlgItem(g_hMainDlg, IDC_LOG); }
    std::u16string Text() const { return ui::EditTextOf(log()); }
    std::string Utf8() const { return ToUtf8(Text()); }
};

}  // namespace kalvora::testing

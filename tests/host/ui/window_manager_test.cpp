// The window manager on its own, driven by messages and presenter input: classes, dialogs from
// in-memory templates, the built-in controls, focus, soft keys and what the renderer draws.
// Nothing of the program is linked; dialog procedures are the tests' own.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/api/kernel.h"
#include "host/api/shell.h"
#include "host/api/window.h"
#include "host/kernel/utf.h"
#include "host/resources/templates.h"
#include "host/screen/canvas.h"
#include "host/screen/presenter.h"
#include "host/ui/ui.h"

namespace {

using kalvora::screen::Input;
using kalvora::screen::Key;
using kalvora::screen::MakeKey;

// A dialog template built in memory, as a resource compiler lays it out.
class Template {
public:
    Template(DWORD style, short cx, short cy, std::u16string_view title = u"") {
        Dword(style);
        Dword(0);
        countAt_ = bytes_.size();
        Word(0);
        Word(0);  // x
        Word(0);  // y
        Word(static_cast<uint16_t>(cx));
        Word(static_cast<uint16_t>(cy));
        Word(0);  // no menu
        Word(0);  // the dialog class
        Text(title);
    }
    // An item of a predefined class (atom) or of a named class.
    Template& Item(uint16_t atom, std::u16string_view className, int id, DWORD style, short x, short y, short cx,
                   short cy, std::u16string_view text) {
        while (bytes_.size() % 4)
            bytes_.push_back(0);
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        for (short v : {x, y, cx, cy})
            Word(static_cast<uint16_t>(v));
        Word(static_cast<uint16_t>(id));
        if (atom) {
            Word(0xFFFF);
            Word(atom);
        } else {
            Text(className);
        }
        Text(text);
        Word(0);  // no creation data
        ++count_;
        std::memcpy(bytes_.data() + countAt_, &count_, 2);
        return *this;
    }
    LPCDLGTEMPLATEW get() {
        storage_.assign((bytes_.size() + 3) / 4, 0);
        std::memcpy(storage_.data(), bytes_.data(), bytes_.size());
        return reinterpret_cast<LPCDLGTEMPLATEW>(storage_.data());
    }

private:
    void Word(uint16_t w) {
        bytes_.push_back(static_cast<uint8_t>(w));
        bytes_.push_back(static_cast<uint8_t>(w >> 8));
    }
    void Dword(uint32_t d) {
        Word(static_cast<uint16_t>(d));
        Word(static_cast<uint16_t>(d >> 16));
    }
    void Text(std::u16string_view s) {
        for (char16_t c : s)
            Word(c);
        Word(0);
    }
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> storage_;  // DWORD-aligned copy handed out
    size_t countAt_ = 0;
    uint16_t count_ = 0;
};

using kalvora::resources::kClassButton;
using kalvora::resources::kClassEdit;
using kalvora::resources::kClassStatic;

// Gives queued input; then, at every further wait, a close request so that every dialog ends.
class Presenter final : public kalvora::screen::Presenter {
public:
    kalvora::screen::Point Size() const override { return {cols, rows}; }
    void Present(const kalvora::screen::Canvas& canvas) override { last = canvas; }
    void Connect(kalvora::kernel::EventLoop& loop, kalvora::screen::InputSink push) override {
        polled.Start(
            loop, [this] { return Next(); }, std::move(push));
    }
    std::optional<Input> Next() {
        if (onRead) onRead();
        if (inputs.empty()) return kalvora::screen::MakeInput(Input::Kind::Close);
        Input in = inputs.front();
        inputs.pop_front();
        return in;
    }
    void Keys(std::initializer_list<Key> keys) {
        for (Key k : keys)
            inputs.push_back(MakeKey(k));
    }
    void Type(std::u16string_view text) {
        for (char16_t c : text)
            inputs.push_back(MakeKey(Key::Char, c));
    }
    int cols = 44, rows = 27;
    std::deque<Input> inputs;
    kalvora::screen::PolledInput polled;
    std::function<void()> onRead;
    kalvora::screen::Canvas last;
};

struct Recorded {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// The dialog procedure of the tests: records every message, ends on IDOK / IDCANCEL commands
// and on WM_CLOSE, and answers WM_INITDIALOG with `initResult`.
struct Dialog {
    static inline std::vector<Recorded> messages;
    static inline INT_PTR initResult = 0;
    static inline std::function<void(HWND)> onInit;
    static INT_PTR CALLBACK Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
        messages.push_back({msg, wParam, lParam});
        switch (msg) {
        case WM_INITDIALOG:
            if (onInit) onInit(h);
            return initResult;
        case WM_COMMAND:
            if (wParam == IDOK || wParam == IDCANCEL) EndDialog(h, static_cast<INT_PTR>(wParam) + 100);
            return 0;
        case WM_CLOSE: EndDialog(h, 7); return 0;
        default: return 0;
        }
    }
    static size_t Count(UINT msg, WPARAM wParam) {
        size_t n = 0;
        for (const auto& m : messages)
            n += m.msg == msg && m.wParam == wParam;
        return n;
    }
};

class WindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        kalvora::ui::Reset();
        Dialog::messages.clear();
        Dialog::initResult = 0;
        Dialog::onInit = nullptr;
    }
    void TearDown() override { kalvora::ui::Reset(); }

    // Runs `t` modally with the presenter's input; `during` sees the dialog at its first wait.
    INT_PTR Run(Template& t, std::function<void(HWND)> during = nullptr) {
        kalvora::ui::Attach(&presenter);
        bool seen = false;
        presenter.onRead = [&] {
            if (!seen && during) during(GetForegroundWindow());
            seen = true;
        };
        const INT_PTR r = DialogBoxIndirectParamW(nullptr, t.get(), nullptr, Dialog::Proc, 0);
        kalvora::ui::Detach();
        return r;
    }

    Presenter presenter;
};

int IdOf(HWND h) {
    const HWND dlg = GetForegroundWindow();
    for (int id : {10, 20, 30, 40})
        if (h && GetDlgItem(dlg, id) == h) return id;
    return 0;
}

std::u16string TextOf(HWND h) {
    WCHAR buffer[256] = {};
    GetWindowTextW(h, buffer, 256);
    return buffer;
}

// One dialog with an edit box (10), a check box (20), a centred static (30) and a read-only
// multi-line edit (40), in that tab order but for the static.
Template FormTemplate() {
    Template t(WS_POPUP, 160, 120);
    t.Item(kClassEdit, u"", 10, WS_TABSTOP | WS_BORDER, 4, 4, 80, 12, u"hello");
    t.Item(kClassButton, u"", 20, WS_TABSTOP | BS_AUTOCHECKBOX, 4, 20, 80, 10, u"Check");
    t.Item(kClassStatic, u"", 30, SS_CENTER, 4, 36, 80, 8, u"Centred");
    t.Item(kClassEdit, u"", 40, WS_TABSTOP | ES_MULTILINE | ES_READONLY, 4, 48, 80, 24, u"");
    return t;
}

TEST_F(WindowManager, TemplateItemsBecomeWindowsOfTheirClassesAndUnknownClassesAreLeftOut) {
    Template t = FormTemplate();
    t.Item(0, u"NoSuchClass", 50, 0, 4, 80, 20, 8, u"gone");
    HWND edit = nullptr, check = nullptr, label = nullptr, missing = nullptr;
    const INT_PTR r = Run(t, [&](HWND dlg) {
        edit = GetDlgItem(dlg, 10);
        check = GetDlgItem(dlg, 20);
        label = GetDlgItem(dlg, 30);
        missing = GetDlgItem(dlg, 50);
        EXPECT_EQ(TextOf(edit), u"hello");
        EXPECT_EQ(TextOf(label), u"Centred");
        // The edit class keeps its own text, the check box its state.
        EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), 5);
        SendMessageW(check, BM_SETCHECK, 1, 0);
        EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), 1);
        EXPECT_EQ(SendMessageW(label, BM_GETCHECK, 0, 0), 0);  // a static has no check state
    });
    EXPECT_EQ(r, 7);  // closed by the presenter's close request
    EXPECT_NE(edit, nullptr);
    EXPECT_NE(check, nullptr);
    EXPECT_NE(label, nullptr);
    EXPECT_EQ(missing, nullptr);
    EXPECT_FALSE(IsWindow(edit));  // the items went with their dialog
}

TEST_F(WindowManager, ProgramClassesGetCreateAndTheirMessagesAndCannotShadowBuiltIns) {
    static std::vector<UINT> seen;
    static std::u16string createdWith;
    seen.clear();
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        seen.push_back(msg);
        if (msg == WM_CREATE) createdWith = reinterpret_cast<const CREATESTRUCTW*>(l)->lpszName;
        if (msg == WM_USER + 1) return 42;
        return DefWindowProcW(h, msg, w, l);
    };
    wc.lpszClassName = u"Gauge";
    ASSERT_NE(RegisterClassW(&wc), 0);
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    for (const char16_t* builtin : {u"edit", u"Static", u"BUTTON", u"#32770"}) {
        wc.lpszClassName = builtin;
        EXPECT_EQ(RegisterClassW(&wc), 0) << kalvora::kernel::ToUtf8(builtin);
    }
    const HWND w = CreateWindowExW(0, u"gauge", u"level", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(createdWith, u"level");
    EXPECT_EQ(SendMessageW(w, WM_USER + 1, 0, 0), 42);
    EXPECT_EQ(seen.front(), static_cast<UINT>(WM_CREATE));
    EXPECT_EQ(FindWindowW(u"GAUGE", u"level"), w);
    EXPECT_EQ(CreateWindowExW(0, u"Nope", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    // A built-in control made by hand behaves as one made from a template.
    const HWND edit = CreateWindowExW(0, u"Edit", u"abc", WS_CHILD, 0, 0, 80, 16, w, nullptr, nullptr, nullptr);
    SendMessageW(edit, EM_SETSEL, 3, 3);
    SendMessageW(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(u"def"));
    EXPECT_EQ(kalvora::ui::EditTextOf(edit), u"abcdef");
    // After a reset the program's class is gone, the built-in ones stay.
    kalvora::ui::Reset();
    EXPECT_EQ(CreateWindowExW(0, u"gauge", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_NE(CreateWindowExW(0, u"EDIT", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

struct EditCase {
    const char* name;
    std::u16string start;
    int selFrom, selTo;
    std::vector<std::pair<UINT, WPARAM>> messages;  // WM_CHAR / WM_KEYDOWN and their key
    std::u16string expected;
    DWORD caret;
};

TEST_F(WindowManager, OneLineEditTypesDeletesAndMovesTheCaret) {
    const std::vector<EditCase> cases = {
        {"typing inserts at the caret", u"ac", 1, 1, {{WM_CHAR, u'b'}}, u"abc", 2},
        {"typing replaces the selection", u"12345", 0, -1, {{WM_CHAR, u'9'}}, u"9", 1},
        {"back deletes before the caret", u"abc", 3, 3, {{WM_KEYDOWN, VK_BACK}}, u"ab", 2},
        {"back deletes the selection", u"abcd", 1, 3, {{WM_KEYDOWN, VK_BACK}}, u"ad", 1},
        {"back at the start does nothing", u"abc", 0, 0, {{WM_KEYDOWN, VK_BACK}}, u"abc", 0},
        {"delete takes the character after", u"abc", 0, 0, {{WM_KEYDOWN, VK_DELETE}}, u"bc", 0},
        {"left then type", u"ab", 2, 2, {{WM_KEYDOWN, VK_LEFT}, {WM_CHAR, u'x'}}, u"axb", 2},
        {"home then type", u"ab", 2, 2, {{WM_KEYDOWN, VK_HOME}, {WM_CHAR, u'x'}}, u"xab", 1},
        {"control characters are not text", u"ab", 2, 2, {{WM_CHAR, 0x01}, {WM_CHAR, u'\r'}}, u"ab", 2},
        {"back as a character", u"ab", 2, 2, {{WM_CHAR, VK_BACK}}, u"a", 1},
    };
    for (const auto& c : cases) {
        kalvora::ui::Reset();
        const HWND e =
            CreateWindowExW(0, u"EDIT", c.start.c_str(), WS_POPUP, 0, 0, 80, 16, nullptr, nullptr, nullptr, nullptr);
        SendMessageW(e, EM_SETSEL, static_cast<WPARAM>(c.selFrom), c.selTo);
        for (const auto& [msg, key] : c.messages)
            SendMessageW(e, msg, key, 0);
        EXPECT_EQ(kalvora::ui::EditTextOf(e), c.expected) << c.name;
        DWORD from = 0, to = 0;
        SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        EXPECT_EQ(from, c.caret) << c.name;
        EXPECT_EQ(to, c.caret) << c.name;
    }
}

TEST_F(WindowManager, ReadOnlyEditTakesNoTypingAndGetTextHonoursTheCount) {
    const HWND e =
        CreateWindowExW(0, u"EDIT", u"fixed", WS_POPUP | ES_READONLY, 0, 0, 80, 16, nullptr, nullptr, nullptr, nullptr);
    SendMessageW(e, EM_SETSEL, 0, -1);
    SendMessageW(e, WM_CHAR, u'x', 0);
    SendMessageW(e, WM_KEYDOWN, VK_BACK, 0);
    SendMessageW(e, WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(kalvora::ui::EditTextOf(e), u"fixed");
    WCHAR buffer[4] = {u'?', u'?', u'?', u'?'};
    EXPECT_EQ(GetWindowTextW(e, buffer, 4), 3);
    EXPECT_EQ(std::u16string(buffer), u"fix");
    EXPECT_EQ(GetWindowTextLengthW(e), 5);
}

TEST_F(WindowManager, DownFocusesTheFirstTabStopSelectingItsTextAndTypingReplacesIt) {
    Template t = FormTemplate();
    presenter.Keys({Key::Down});
    presenter.Type(u"new");
    std::u16string typed;
    kalvora::ui::Attach(&presenter);
    int reads = 0;
    HWND focusAfterDown = nullptr, edit = nullptr;
    presenter.onRead = [&] {
        HWND dlg = GetForegroundWindow();
        if (reads == 1) {
            focusAfterDown = GetFocus();
            edit = GetDlgItem(dlg, 10);
        }
        if (presenter.inputs.empty() && typed.empty()) typed = TextOf(GetDlgItem(dlg, 10));
        ++reads;
    };
    DialogBoxIndirectParamW(nullptr, t.get(), nullptr, Dialog::Proc, 0);
    kalvora::ui::Detach();
    EXPECT_EQ(focusAfterDown, edit);
    EXPECT_EQ(typed, u"new");
}

TEST_F(WindowManager, ArrowsWalkTabStopsWrappingButStayWithTheLogOnceItHasTheFocus) {
    Template t = FormTemplate();
    // Up from no focus: the last tab stop (the log), which keeps Up and Down for scrolling.
    presenter.Keys({Key::Up, Key::Down, Key::Down});
    std::vector<int> focused;
    kalvora::ui::Attach(&presenter);
    presenter.onRead = [&] { focused.push_back(IdOf(GetFocus())); };
    DialogBoxIndirectParamW(nullptr, t.get(), nullptr, Dialog::Proc, 0);
    kalvora::ui::Detach();
    ASSERT_GE(focused.size(), 4u);
    EXPECT_EQ(focused[0], 0);
    EXPECT_EQ(focused[1], 40);
    EXPECT_EQ(focused[2], 40);
    EXPECT_EQ(focused[3], 40);

    // Down from no focus: edit, check box, log; the static is no tab stop.
    presenter.Keys({Key::Down, Key::Down, Key::Down});
    focused.clear();
    kalvora::ui::Attach(&presenter);
    presenter.onRead = [&] { focused.push_back(IdOf(GetFocus())); };
    DialogBoxIndirectParamW(nullptr, t.get(), nullptr, Dialog::Proc, 0);
    kalvora::ui::Detach();
    ASSERT_GE(focused.size(), 4u);
    EXPECT_EQ((std::vector<int>(focused.begin(), focused.begin() + 4)), (std::vector<int>{0, 10, 20, 40}));
}

TEST_F(WindowManager, FocusOnAControlThatIsNoTabStopMovesToTheFirstOrLastStop) {
    // The static has the focus but is no tab stop: the walk starts from an end, as from no focus.
    const struct {
        Key key;
        int expected;
    } cases[] = {{Key::Down, 10}, {Key::Tab, 10}, {Key::Up, 40}, {Key::BackTab, 40}};
    for (const auto& c : cases) {
        Template t = FormTemplate();
        presenter.Keys({c.key});
        int reads = 0, focused = -1;
        kalvora::ui::Attach(&presenter);
        presenter.onRead = [&] {
            if (reads == 0) SetFocus(GetDlgItem(GetForegroundWindow(), 30));
            if (reads == 1) focused = IdOf(GetFocus());
            ++reads;
        };
        DialogBoxIndirectParamW(nullptr, t.get(), nullptr, Dialog::Proc, 0);
        kalvora::ui::Detach();
        EXPECT_EQ(focused, c.expected) << static_cast<int>(c.key);
    }
}

TEST_F(WindowManager, DefaultFocusAsksForTheFirstTabStopWithItsTextSelected) {
    Template t = FormTemplate();
    Dialog::initResult = 1;
    HWND focus = nullptr, edit = nullptr;
    DWORD from = 9, to = 9;
    Run(t, [&](HWND dlg) {
        focus = GetFocus();
        edit = GetDlgItem(dlg, 10);
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    });
    EXPECT_EQ(focus, edit);
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 5u);
}

TEST_F(WindowManager, CheckBoxTogglesOnActionAndSpaceAndTellsItsDialog) {
    Template t = FormTemplate();
    presenter.Keys({Key::Down, Key::Down, Key::Action});
    presenter.Type(u" ");
    presenter.Keys({Key::Action});
    std::vector<LRESULT> states;
    kalvora::ui::Attach(&presenter);
    presenter.onRead = [&] { states.push_back(SendDlgItemMessageW(GetForegroundWindow(), 20, BM_GETCHECK, 0, 0)); };
    DialogBoxIndirectParamW(nullptr, t.get(), nullptr, Dialog::Proc, 0);
    kalvora::ui::Detach();
    ASSERT_GE(states.size(), 6u);
    EXPECT_EQ((std::vector<LRESULT>(states.begin() + 2, states.begin() + 6)), (std::vector<LRESULT>{0, 1, 0, 1}));
    EXPECT_EQ(Dialog::Count(WM_COMMAND, MAKEWPARAM(20, 0)), 3u);  // BN_CLICKED each time
}

TEST_F(WindowManager, LogScrollsWithArrowsAndPagesWithinItsLines) {
    Template t = FormTemplate();  // the log is 3 rows high (24 dialog units)
    std::vector<LRESULT> first;
    presenter.Keys({Key::Up, Key::Up, Key::Up, Key::PageDown, Key::PageDown, Key::Down, Key::PageUp});
    kalvora::ui::Attach(&presenter);
    bool filled = false;
    presenter.onRead = [&] {
        HWND log = GetDlgItem(GetForegroundWindow(), 40);
        if (!filled) {
            std::u16string text;
            for (int i = 0; i < 10; ++i)
                text += u"line " + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"\r\n";
            SendMessageW(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text.c_str()));
            filled = true;
        }
        first.push_back(SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0));
    };
    DialogBoxIndirectParamW(nullptr, t.get(), nullptr, Dialog::Proc, 0);
    kalvora::ui::Detach();
    // 11 lines (the last one empty) in 3 rows: the end shows lines 8-10.
    ASSERT_GE(first.size(), 8u);
    EXPECT_EQ((std::vector<LRESULT>(first.begin(), first.begin() + 8)), (std::vector<LRESULT>{8, 8, 7, 6, 8, 8, 8, 5}));
}

std::string Row(const kalvora::screen::Canvas& c, int y) {
    std::string row = c.RowText(y);
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row;
}

TEST_F(WindowManager, EachControlIsDrawnByItsClass) {
    Template t = FormTemplate();
    presenter.Keys({Key::Down, Key::Right});
    kalvora::screen::Canvas before, after;
    int reads = 0;
    kalvora::ui::Attach(&presenter);
    presenter.onRead = [&] {
        HWND dlg = GetForegroundWindow();
        if (reads == 0) {
            SendDlgItemMessageW(dlg, 20, BM_SETCHECK, 1, 0);
            SendDlgItemMessageW(dlg, 40, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(u"first\r\nsecond"));
            kalvora::ui::Render(before);
        }
        if (reads == 2) kalvora::ui::Render(after);
        ++reads;
    };
    DialogBoxIndirectParamW(nullptr, t.get(), nullptr, Dialog::Proc, 0);
    kalvora::ui::Detach();
    // A full-screen dialog: the client starts at row 1. Dialog units: 4 across, 8 down a cell.
    // One-line controls sit on the row of their vertical middle: the edit (y 4..16 du) on client
    // row 1, the check box (20..30) on row 3, the static (36..44) on row 5; the log from row 6.
    EXPECT_EQ(Row(before, 1 + 1), " hello");
    EXPECT_EQ(Row(before, 1 + 3), " [x] Check");
    EXPECT_EQ(Row(before, 1 + 5), std::string(1 + (20 - 7) / 2, ' ') + "Centred");  // 80 du = 20 cells
    EXPECT_EQ(Row(before, 1 + 6), " first");
    EXPECT_EQ(Row(before, 1 + 7), " second");
    EXPECT_FALSE(before.caret.has_value());  // nothing focused
    // Focused with its text selected, then Right: the caret after the text.
    ASSERT_TRUE(after.caret.has_value());
    EXPECT_EQ(*after.caret, (kalvora::screen::Point{1 + 5, 2}));
    EXPECT_EQ(after.at(1, 2).style, kalvora::screen::Style::Field);
    EXPECT_EQ(before.at(1, 2).style, kalvora::screen::Style::Field);
}

// The soft-key bar of the input dialogs (OK = 1, Cancel = 2), from the resources linked with the
// host.
constexpr UINT kOkCancelBar = 108;

TEST_F(WindowManager, SoftKeysSendTheirCommandsAndBackOverrideBecomesAHotKey) {
    Template t = FormTemplate();
    Dialog::onInit = [](HWND dlg) {
        SHMENUBARINFO mb{};
        mb.cbSize = sizeof mb;
        mb.hwndParent = dlg;
        mb.nToolBarId = kOkCancelBar;
        mb.hInstRes = GetModuleHandleW(nullptr);
        ASSERT_TRUE(SHCreateMenuBar(&mb));
        EXPECT_EQ(SHFindMenuBar(dlg), mb.hwndMB);
        EXPECT_EQ(GetParent(mb.hwndMB), nullptr);  // owned by the dialog, not one of its items
        SendMessageW(mb.hwndMB, SHCMBM_OVERRIDEKEY, VK_TBACK,
                     MAKELPARAM(SHMBOF_NODEFAULT | SHMBOF_NOTIFY, SHMBOF_NODEFAULT | SHMBOF_NOTIFY));
        RegisterHotKey(dlg, 100, MOD_KEYUP, VK_TBACK);
    };
    presenter.Keys({Key::Back, Key::SoftRight});
    std::string softKeys;
    const INT_PTR r = Run(t, [&](HWND) {
        kalvora::screen::Canvas c;
        kalvora::ui::Render(c);
        softKeys = Row(c, c.rows() - 1);
    });
    EXPECT_EQ(r, IDCANCEL + 100);
    EXPECT_EQ(softKeys.substr(0, 2), "OK");
    EXPECT_EQ(softKeys.substr(softKeys.size() - 6), "Cancel");
    // Back: press and release as hot keys, and the dialog stayed open for the Cancel key.
    std::vector<LPARAM> hotKeys;
    for (const auto& m : Dialog::messages)
        if (m.msg == WM_HOTKEY) hotKeys.push_back(m.lParam);
    EXPECT_EQ(hotKeys, (std::vector<LPARAM>{MAKELPARAM(0, VK_TBACK), MAKELPARAM(MOD_KEYUP, VK_TBACK)}));
}

// What differs between two canvases, cell by cell (text, style) and the caret; empty when none.
std::string Difference(const kalvora::screen::Canvas& a, const kalvora::screen::Canvas& b) {
    if (a.cols() != b.cols() || a.rows() != b.rows()) return "sizes differ";
    for (int y = 0; y < a.rows(); ++y)
        for (int x = 0; x < a.cols(); ++x)
            if (!(a.at(x, y) == b.at(x, y)))
                return "cell " + std::to_string(x) + "," + std::to_string(y) + ":\n" + a.ToText() + "\n---\n" +
                       b.ToText();
    if (a.caret != b.caret) return "carets differ";
    return "";
}

// Frames are drawn from what changed onto the last one; at every wait the frame shown must be
// what a whole redraw of the same state draws: through typing, focus moves, a check box, log
// appends and scrolling, a popup opened, walked and closed, and a bordered dialog over the
// first one and gone again.
TEST_F(WindowManager, FramesDrawnFromWhatChangedEqualAWholeRedraw) {
    constexpr UINT kMainBar = 101;  // "Menu" opens a popup on the left soft key
    Template outer = FormTemplate();
    Template inner(WS_POPUP | WS_BORDER | WS_CAPTION | DS_CENTER, 80, 40, u"Inner");
    inner.Item(kClassEdit, u"", 11, WS_TABSTOP | WS_BORDER, 4, 4, 60, 12, u"inner text");
    Dialog::onInit = [](HWND dlg) {
        if (GetDlgItem(dlg, 40) == nullptr) return;  // the bar belongs to the outer dialog
        SHMENUBARINFO mb{};
        mb.cbSize = sizeof mb;
        mb.hwndParent = dlg;
        mb.nToolBarId = kMainBar;
        mb.hInstRes = GetModuleHandleW(nullptr);
        ASSERT_TRUE(SHCreateMenuBar(&mb));
    };
    presenter.Keys({Key::Down});
    presenter.Type(u"xy");
    presenter.Keys({Key::Left, Key::Left, Key::Down});
    presenter.Type(u" ");
    presenter.Keys({Key::Down, Key::Up, Key::Up, Key::PageDown, Key::SoftLeft, Key::Down, Key::Down, Key::Up, Key::Back,
                    Key::SoftLeft, Key::SoftLeft, Key::Up});
    kalvora::ui::Attach(&presenter);
    int reads = 0, compared = 0;
    bool innerRun = false;
    presenter.onRead = [&] {
        kalvora::screen::Canvas whole;
        kalvora::ui::Render(whole);
        const std::string difference = Difference(presenter.last, whole);
        EXPECT_EQ(difference, "") << "at read " << reads;
        ++compared;
        HWND log = GetDlgItem(GetForegroundWindow(), 40);
        if (log && reads % 3 == 1) {
            const int length = GetWindowTextLengthW(log);
            SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
            const std::u16string line = u"line " + std::u16string(static_cast<size_t>(reads % 5 + 1), u'=') + u"\r\n";
            SendMessageW(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(line.c_str()));
        }
        // The check box changed from outside while the log has the focus.
        if (reads == 9 || reads == 10) SendDlgItemMessageW(GetForegroundWindow(), 20, BM_SETCHECK, reads == 9, 0);
        if (++reads == 12 && !innerRun) {
            innerRun = true;
            presenter.inputs.push_front(MakeKey(Key::Back));
            presenter.Type(u"z");
            presenter.inputs.push_front(MakeKey(Key::Down));
            DialogBoxIndirectParamW(nullptr, inner.get(), nullptr, Dialog::Proc, 0);
        }
    };
    DialogBoxIndirectParamW(nullptr, outer.get(), nullptr, Dialog::Proc, 0);
    kalvora::ui::Detach();
    EXPECT_TRUE(innerRun);
    EXPECT_GE(compared, 20);
}

TEST_F(WindowManager, BackClosesADialogWithoutOverrideButNotTheFirst) {
    Template outer = FormTemplate();
    Template inner(WS_POPUP | WS_BORDER | DS_CENTER, 60, 30);
    inner.Item(kClassStatic, u"", -1, 0, 4, 4, 40, 8, u"inner");
    INT_PTR innerResult = 0;
    presenter.Keys({Key::Back});  // inner: closes it
    kalvora::ui::Attach(&presenter);
    int reads = 0;
    presenter.onRead = [&] {
        if (reads++ == 0) {
            // Runs the inner dialog from inside the outer one's wait, as a command handler would.
            innerResult = DialogBoxIndirectParamW(nullptr, inner.get(), nullptr, Dialog::Proc, 0);
            presenter.Keys({Key::Back, Key::SoftLeft});  // outer: Back does nothing
        }
    };
    // Close requests come only when the input runs out; count what ended the outer dialog.
    const INT_PTR outerResult = DialogBoxIndirectParamW(nullptr, outer.get(), nullptr, Dialog::Proc, 0);
    kalvora::ui::Detach();
    EXPECT_EQ(innerResult, 7);
    EXPECT_EQ(outerResult, 7);
    EXPECT_EQ(Dialog::Count(WM_CLOSE, 0), 2u);  // one from Back on the inner, one final close
}

TEST_F(WindowManager, EndDialogIsForDialogsOnlyAndResizeRelaysThem) {
    const HWND plain = CreateWindowExW(0, u"STATIC", u"x", WS_POPUP, 0, 0, 8, 16, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(EndDialog(plain, 1));
    Template t(WS_POPUP, 100, 100);
    Input resize = kalvora::screen::MakeInput(Input::Kind::Resize);
    resize.x = 60;
    resize.y = 20;
    presenter.inputs.push_back(resize);
    std::vector<RECT> rects;
    kalvora::ui::Attach(&presenter);
    presenter.onRead = [&] {
        RECT r{};
        GetWindowRect(GetForegroundWindow(), &r);
        rects.push_back(r);
    };
    DialogBoxIndirectParamW(nullptr, t.get(), nullptr, Dialog::Proc, 0);
    kalvora::ui::Detach();
    ASSERT_GE(rects.size(), 2u);
    EXPECT_EQ(rects[0].right, 44 * 8);
    EXPECT_EQ(rects[0].bottom, 27 * 16);
    EXPECT_EQ(rects[1].right, 60 * 8);
    EXPECT_EQ(rects[1].bottom, 20 * 16);
    // The dialog heard of both sizes.
    size_t sizes = 0;
    for (const auto& m : Dialog::messages)
        sizes += m.msg == WM_SIZE;
    EXPECT_GE(sizes, 2u);
    EXPECT_EQ(Dialog::messages.back().msg, static_cast<UINT>(WM_DESTROY));
}

// A command-line action is for the main dialog: a dialog above it is asked to close first (as
// Back would) and the action waits until the main dialog is in front; a dialog that stays open
// after being asked once does not hold the action back for ever.
TEST_F(WindowManager, CommandLineActionClosesTheDialogAboveTheMainOneFirst) {
    static std::vector<std::string> events;
    static int closesToIgnore = 0;
    struct Case {
        int ignoredCloses;
        std::vector<std::string> events;
    };
    for (const Case& c : {Case{0, {"inner closed", "inner ended", "main command"}},
                          Case{1, {"inner closed", "main command", "inner closed", "inner ended"}}}) {
        kalvora::ui::Reset();
        events.clear();
        closesToIgnore = c.ignoredCloses;
        DLGPROC innerProc = [](HWND h, UINT msg, WPARAM, LPARAM) -> INT_PTR {
            if (msg == WM_CLOSE) {
                events.push_back("inner closed");
                if (closesToIgnore-- <= 0) EndDialog(h, 7);
            }
            return 0;
        };
        DLGPROC mainProc = [](HWND h, UINT msg, WPARAM wParam, LPARAM) -> INT_PTR {
            if (msg == WM_COMMAND && wParam == 4242) events.push_back("main command");
            if (msg == WM_CLOSE) EndDialog(h, 7);
            return 0;
        };
        Template outer = FormTemplate();
        Template inner(WS_POPUP | WS_BORDER | DS_CENTER, 60, 30);
        inner.Item(kClassStatic, u"", -1, 0, 4, 4, 40, 8, u"inner");
        Input action = kalvora::screen::MakeInput(Input::Kind::Command);
        action.command = 4242;
        action.forMainDialog = true;
        presenter.inputs.push_back(action);
        kalvora::ui::Attach(&presenter);
        int reads = 0;
        presenter.onRead = [&] {
            if (reads++ == 0) {
                // The inner dialog opens from inside the main one's wait, as a command handler's would.
                DialogBoxIndirectParamW(nullptr, inner.get(), nullptr, innerProc, 0);
                events.push_back("inner ended");
            }
        };
        DialogBoxIndirectParamW(nullptr, outer.get(), nullptr, mainProc, 0);
        kalvora::ui::Detach();
        EXPECT_EQ(events, c.events) << "closes ignored: " << c.ignoredCloses;
    }
}

}  // namespace

// What the renderer draws for the program's screens, compared as text.
#include <gtest/gtest.h>

#include "host/kernel/wait.h"
#include "host/ui/ui.h"
#include "src/shell/commands.h"
#include "src/shell/input_dialog.h"
#include "src/shell/shell.h"
#include "tests/support/program.h"

using kalvora::screen::Input;
using kalvora::screen::Key;
using kalvora::screen::MakeKey;

namespace {

// Drawn screens are turned into text here so that tests can search them. Frames runs the main
// dialog on a scripted queue and records the screen at each wait for input, so frames[i] is what
// stood there after i inputs. Trimmed cuts trailing spaces and ends every row with a line break,
// which lets a test match where a row starts and ends. The resize test reads window rectangles
// instead, and the status test renders straight into a canvas.
std::string Trimmed(const kalvora::screen::Canvas& c) {
    std::string out;
    for (int y = 0; y < c.rows(); ++y) {
        std::string row = c.RowText(y);
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        out += row + "\n";
    }
    return out;
}

struct Frame {
    std::string text;
    // Stays -1 when no cell has the Selected style, as when no popup is open.
    int selectedRow = -1;  // the first row showing the selection (a popup's chosen item), if any
};

// Starts from a reset window system, because its state is global and would otherwise carry over
// from an earlier test.
std::vector<Frame> Frames(std::deque<Input> inputs, int cols = 44, int rows = 27) {
    kalvora::ui::Reset();
    kalvora::testing::ScriptedPresenter presenter(cols, rows);
    presenter.inputs = std::move(inputs);
    std::vector<Frame> frames;
    presenter.onRead = [&] {
        Frame f{Trimmed(presenter.last)};
        const auto& c = presenter.last;
        // The break below leaves only the column loop; the test on selectedRow ends the row loop,
        // so the topmost selected row is kept.
        for (int y = 0; y < c.rows() && f.selectedRow < 0; ++y)
            for (int x = 0; x < c.cols(); ++x)
                if (c.at(x, y).style == kalvora::screen::Style::Selected) {
                    f.selectedRow = y;
                    break;
                }
        frames.push_back(std::move(f));
    };
    kalvora::ui::Attach(&presenter);
    RunDialog(IDD_MAIN, MainDlgProc);
    // Done before the presenter, a local object whose address was attached, goes out of scope.
    kalvora::ui::Reset();
    return frames;
}

}  // namespace

TEST(Screen, MenuPopupOpensAboveItsSoftKeyAndWalks) {
    const auto frames =
        Frames({MakeKey(Key::SoftLeft), MakeKey(Key::Down), MakeKey(Key::Up), MakeKey(Key::Up), MakeKey(Key::Back)});
    // Five keys give six frames: one before the first key and one after each.
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0].text.find("Get info"), std::string::npos);
    EXPECT_EQ(frames[0].selectedRow, -1);
    const std::string& menu = frames[1].text;
    for (const char* item :
         {"1 Get info", "2 Routing table", "3 Get time from SMSC", "4 Get time(No SMS)", "5 Settings", "6 Exit"})
        EXPECT_NE(menu.find(item), std::string::npos) << item;
    // Numbered items in a frame whose bottom stands just above the soft-key row (row 26).
    EXPECT_NE(menu.find("│6 Exit"), std::string::npos);
    // The corner must be the first character after the line break that ends the Exit row, so the
    // frame starts in column 0 and closes directly below the last item.
    EXPECT_EQ(menu.find("└"), menu.find("\n", menu.find("│6 Exit")) + 1);
    // Row 26 holds the soft keys and row 25 the frame's bottom, so the six items fill rows 19 to
    // 24 and the first is 26 - 1 - 6 = 19.
    EXPECT_EQ(frames[1].selectedRow, 26 - 1 - 6);  // the first item
    EXPECT_EQ(frames[2].selectedRow, frames[1].selectedRow + 1);
    EXPECT_EQ(frames[3].selectedRow, frames[1].selectedRow);
    // From row 19 the wrap lands on 19 + 5 = 24, the sixth item.
    EXPECT_EQ(frames[4].selectedRow, frames[1].selectedRow + 5);    // Up from the first wraps to Exit
    EXPECT_EQ(frames[5].text.find("Get info"), std::string::npos);  // Back closed it
    EXPECT_NE(frames[5].text.find("Menu"), std::string::npos);
}

TEST(Screen, ChoosingAboutShowsItCentredAndOkClosesIt) {
    // The right soft key opens the Help popup, Action takes its first item, About, and the left
    // soft key is that dialog's OK.
    const auto frames = Frames({MakeKey(Key::SoftRight), MakeKey(Key::Action), MakeKey(Key::SoftLeft)});
    ASSERT_GE(frames.size(), 4u);
    EXPECT_NE(frames[1].text.find("1 About"), std::string::npos);
    EXPECT_NE(frames[1].text.find("2 Help"), std::string::npos);
    const std::string& about = frames[2].text;
    EXPECT_NE(about.find("Kalvora"), std::string::npos);
    EXPECT_NE(about.find("┌"), std::string::npos);
    // Matches only a row that holds nothing but OK, since trailing spaces are trimmed; a second
    // label would break it.
    EXPECT_NE(about.find("\nOK\n"), std::string::npos);  // the info dialog's one soft key
    EXPECT_EQ(frames[3].text.find("┌"), std::string::npos);
}

TEST(Screen, ResizeReLaysTheLog) {
    kalvora::ui::Reset();
    kalvora::testing::ScriptedPresenter presenter(44, 27);
    Input resize = kalvora::screen::MakeInput(Input::Kind::Resize);
    // A resize input carries the new size in character cells, not pixels.
    resize.x = 80;
    resize.y = 10;
    presenter.inputs = {resize};
    RECT before{}, after{};
    presenter.onRead = [&] {
        HWND log = GetDlgItem(kalvora::ui::MainDialog(), IDC_LOG);
        // The queue still holds the resize at the first wait and is empty at the next, which sorts
        // the two measurements.
        GetWindowRect(log, presenter.inputs.empty() ? &after : &before);
    };
    kalvora::ui::Attach(&presenter);
    RunDialog(IDD_MAIN, MainDlgProc);
    kalvora::ui::Reset();
    // A cell is 8 x 16 pixels. The log loses the title row and the two-row strip at the bottom: 24
    // rows, 384 pixels, before the resize and 7 rows, 112 pixels, after it.
    EXPECT_EQ(before.bottom - before.top, (27 - 1 - 2) * 16);
    EXPECT_EQ(after.bottom - after.top, (10 - 1 - 2) * 16);
    EXPECT_EQ(after.right - after.left, 80 * 8);
}

TEST(Screen, StatusRowShowsWhatABlockingCallWaitsFor) {
    kalvora::testing::ProgramLog log;
    kalvora::ui::SetScreenSize(44, 27);
    kalvora::screen::Canvas canvas;
    std::string status, idle;
    {
        // The wait lasts as long as this object, so the inner block must close before the idle row
        // is rendered.
        kalvora::wait::Scope scope("Waiting for delivery report", std::chrono::seconds(25));
        kalvora::ui::Render(canvas);
        status = canvas.RowText(25);
    }
    kalvora::ui::Render(canvas);
    idle = canvas.RowText(25);
    // rfind from position 0 is a starts-with test. The count reads 0 of 25 because the row is
    // rendered right after the wait begins.
    EXPECT_EQ(status.rfind("Waiting for delivery report 0/25 s [", 0), 0u) << status;
    EXPECT_NE(status.find("]"), std::string::npos) << status;
    // Finding no character other than a space means that the row is blank again.
    EXPECT_EQ(idle.find_first_not_of(' '), std::string::npos) << idle;
}

// The canvas remembers which cells were written since it was last presented: a presenter that
// showed it then compares only those, so a write that goes unmarked would stay off the screen.
#include "host/screen/canvas.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace {

using kalvora::screen::Canvas;
using kalvora::screen::Cell;
using kalvora::screen::Style;
using Span = std::pair<int, int>;

TEST(CanvasWritten, EveryWriteIsMarkedWithinTheClip) {
    Canvas c(10, 4);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(c.Written(y), (Span{0, 10})) << "a new canvas is all written, row " << y;
    c.Settle();
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(c.Written(y).first, c.Written(y).second) << "row " << y;

    c.Put(3, 0, U'x', Style::Normal);
    c.Put(7, 0, U'y', Style::Normal);
    c.Put(12, 0, U'z', Style::Normal);  // outside: nothing written
    c.Fill(-2, 1, 5, 2, U'-', Style::Frame);
    c.Text(8, 3, std::u16string_view(u"abcdef"), Style::Normal, 6);  // clipped at the edge
    EXPECT_EQ(c.Written(0), (Span{3, 8}));
    EXPECT_EQ(c.Written(1), (Span{0, 3}));
    EXPECT_EQ(c.Written(2), (Span{0, 3}));
    EXPECT_EQ(c.Written(3), (Span{8, 10}));
    EXPECT_EQ(c.at(9, 3), (Cell{U'b', Style::Normal}));

    // Under a clip only the cells that take the write are marked.
    c.Settle();
    c.SetClip({{2, 4}, {0, 0}, {5, 10}, {0, 10}});
    c.Fill(0, 0, 10, 4, U'#', Style::Status);
    c.Text(0, 1, std::string_view("hidden"), Style::Normal, 10);
    c.ClearClip();
    EXPECT_EQ(c.Written(0), (Span{2, 4}));
    EXPECT_EQ(c.Written(1).first, c.Written(1).second);
    EXPECT_EQ(c.Written(2), (Span{5, 10}));
    EXPECT_EQ(c.Written(3), (Span{0, 10}));
    EXPECT_EQ(c.at(0, 1), (Cell{U'-', Style::Frame})) << "the clipped text changed nothing";
}

TEST(CanvasWritten, MarksCountFromTheEpochLastSettled) {
    Canvas c(4, 2);
    EXPECT_EQ(c.SettledFrom(), Canvas::kNeverSettled);
    const auto shown = c.Epoch();  // a presenter showed this state
    c.Settle();
    EXPECT_EQ(c.SettledFrom(), shown);
    EXPECT_NE(c.Epoch(), shown);
    const Canvas copy = c;  // a copy's marks count from the same state
    EXPECT_EQ(copy.SettledFrom(), shown);

    // Settled twice: the marks no longer count from what the presenter showed.
    c.Settle();
    EXPECT_NE(c.SettledFrom(), shown);
    c.Resize(4, 2);
    EXPECT_EQ(c.SettledFrom(), Canvas::kNeverSettled);
    EXPECT_EQ(c.Written(1), (Span{0, 4}));

    // Two canvases never share an epoch.
    EXPECT_NE(Canvas(4, 2).Epoch(), Canvas(4, 2).Epoch());
}

}  // namespace

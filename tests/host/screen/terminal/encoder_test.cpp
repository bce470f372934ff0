#include "host/screen/terminal/encoder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace kalvora::screen::terminal {
namespace {

// An ECMA-48 terminal as its description would give it: CUP, CUF, REP, EL, SGR. Looks: 0 the
// reset, 1 reverse video (Title, SoftKey, Status, Selected), 2 bold (Frame), 3 reverse in the
// line-drawing set, 4 bold in it.
Capabilities Ecma48(bool utf8) {
    Capabilities caps;
    caps.utf8 = utf8;
    caps.hideCursor = "\x1b[?25l";
    caps.showCursor = "\x1b[?25h";
    caps.clearToEnd = "\x1b[K";
    caps.clearScreen = "\x1b[H\x1b[2J";
    caps.returnDown = "\r\n";
    caps.cursorTo = [](int x, int y) { return "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H"; };
    caps.right = [](int n) { return "\x1b[" + std::to_string(n) + "C"; };
    caps.repeat = [](char ch, int n) { return std::string(1, ch) + "\x1b[" + std::to_string(n - 1) + "b"; };
    caps.looks = 5;
    const char* const sgr[] = {"\x1b[0m", "\x1b[0;7m", "\x1b[0;1m", "\x1b[0;7m\x0e", "\x1b[0;1m\x0e"};
    caps.change.assign(25, std::string());
    for (int from = 0; from < 5; ++from)
        for (int to = 0; to < 5; ++to)
            if (from != to)
                caps.change[static_cast<size_t>(from * 5 + to)] =
                    std::string(from >= 3 && to < 3 ? "\x0f" : "") + sgr[to];
    caps.altCharset = {false, false, false, true, true};
    for (int s = 0; s < kStyleCount; ++s) {
        const Style style = static_cast<Style>(s);
        const bool reverse =
            style == Style::Title || style == Style::SoftKey || style == Style::Status || style == Style::Selected;
        caps.styleLook[static_cast<size_t>(s)] = reverse ? 1 : style == Style::Frame ? 2 : 0;
        caps.lineLook[static_cast<size_t>(s)] = reverse ? 3 : 4;
    }
    caps.firstLook = "\x1b[0m";
    caps.resetLook = "\x1b[0m";
    caps.lineGlyphs['q'] = {'q', true};
    caps.lineGlyphs['x'] = {'x', true};
    caps.lineGlyphs['l'] = {'+', false};  // no corner in this set: the description's stand-in
    return caps;
}

// The bytes of a frame, after a first frame of `before` (default: blank) was shown.
std::string Frame(const Capabilities& caps, const Canvas& canvas, const Canvas* before = nullptr) {
    FrameEncoder encoder(caps, {canvas.cols(), canvas.rows()});
    std::string first;
    encoder.Encode(before ? *before : Canvas(canvas.cols(), canvas.rows()), first);
    std::string out;
    encoder.Encode(canvas, out);
    return out;
}

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

TEST_F(EncoderTest, TheFirstFrameClearsTheScreenAndHidesTheCursor) {
    Canvas c(10, 3);
    c.Put(2, 1, U'a', Style::Normal);
    FrameEncoder encoder(Ecma48(true), {10, 3});
    std::string out;
    encoder.Encode(c, out);
    EXPECT_EQ(out, "\x1b[0m\x1b[H\x1b[2J\x1b[?25l\x1b[2;3Ha");
}

TEST_F(EncoderTest, OneChangedCellIsTheMoveTheLookAndTheCharacter) {
    struct Case {
        const char* name;
        int x, y;
        char32_t ch;
        Style style;
        std::string bytes;
    } cases[] = {
        {"plain", 5, 3, U'X', Style::Normal, "\x1b[4;6HX"},
        {"in another look, back to Normal at the end (the cursor is at the top left after the clearing)", 0, 0, U'X',
         Style::Selected, "\x1b[0;7mX\x1b[m"},
        {"bold", 7, 1, U'#', Style::Frame, "\x1b[2;8H\x1b[0;1m#\x1b[m"},
        {"UTF-8", 1, 2, U'é', Style::Normal, "\x1b[3;2H\xc3\xa9"},
        {"a wide character is a placeholder", 1, 2, U'中', Style::Normal, "\x1b[3;2H?"},
        {"a control character is a blank", 1, 2, U'\x07', Style::Normal, "\x1b[3;2H "},
    };
    for (const Case& k : cases) {
        Canvas c(20, 5);
        c.Put(k.x, k.y, k.ch, k.style);
        EXPECT_EQ(Frame(Ecma48(true), c), k.bytes) << k.name;
    }
}

TEST_F(EncoderTest, ChangesNearEachOtherMoveRelativelyOrRewriteTheGap) {
    Canvas c(30, 4);
    c.Put(2, 1, U'a', Style::Normal);
    c.Put(4, 1, U'b', Style::Normal);   // two cells on: the blank between rewritten
    c.Put(20, 1, U'c', Style::Normal);  // far on the same row: a move right
    c.Put(0, 2, U'd', Style::Normal);   // the next row's start: CR LF
    EXPECT_EQ(Frame(Ecma48(true), c), "\x1b[2;3Ha b\x1b[15Cc\r\nd");
}

TEST_F(EncoderTest, RunsOfOneCharacterAreRepeatedWhereTheTerminalCan) {
    Canvas c(40, 3);
    c.Fill(2, 1, 20, 1, U'-', Style::Normal);
    c.Fill(2, 2, 5, 1, U'=', Style::Normal);  // too short to be worth it
    EXPECT_EQ(Frame(Ecma48(true), c), "\x1b[2;3H-\x1b[19b\x1b[3;3H=====");
    Capabilities noRep = Ecma48(true);
    noRep.repeat = nullptr;
    EXPECT_EQ(Frame(noRep, c), "\x1b[2;3H--------------------\x1b[3;3H=====");
}

TEST_F(EncoderTest, BlanksToTheEndOfARowAreErased) {
    Canvas before(20, 3);
    before.Text(0, 1, std::string_view("hello world"), Style::Normal, 20);
    Canvas after(20, 3);
    after.Text(0, 1, std::string_view("hello"), Style::Normal, 20);
    EXPECT_EQ(Frame(Ecma48(true), after, &before), "\x1b[2;7H\x1b[K");
    // Not in another look than the terminal's own, and not without the capability.
    Canvas status(20, 3);
    status.Fill(0, 1, 20, 1, U' ', Style::Status);
    status.Text(0, 1, std::string_view("hello"), Style::Status, 20);
    EXPECT_EQ(Frame(Ecma48(true), status, &before), "\x1b[2;1H\x1b[0;7mhello \x1b[14b\x1b[m");
    Capabilities noEl = Ecma48(true);
    noEl.clearToEnd.clear();
    EXPECT_EQ(Frame(noEl, after, &before), "\x1b[2;7H \x1b[13b");
}

TEST_F(EncoderTest, LineDrawingIsUtf8OrTheAlternateSetOrItsStandIns) {
    Canvas c(10, 2);
    c.Put(0, 0, U'┌', Style::Frame);
    c.Put(1, 0, U'─', Style::Frame);
    c.Put(2, 0, U'│', Style::Title);
    c.Put(3, 0, U'▲', Style::Frame);  // none in this set: a placeholder
    EXPECT_EQ(Frame(Ecma48(true), c),
              "\x1b[0;1m\xe2\x94\x8c\xe2\x94\x80\x1b[0;7m\xe2\x94\x82\x1b[0;1m\xe2\x96\xb2\x1b[m");
    EXPECT_EQ(Frame(Ecma48(false), c), "\x1b[0;1m+\x1b[0;1m\x0eq\x1b[0;7m\x0ex\x0f\x1b[0;1m?\x1b[m");
}

// Without UTF-8 the notice's mark of a cut and the code page's quotation marks and dashes keep
// their meaning in ASCII; what has none is the placeholder.
TEST_F(EncoderTest, TypographicCharactersHaveAsciiStandInsWithoutUtf8) {
    Canvas c(6, 1);
    c.Put(0, 0, U'\u2026', Style::Status);
    c.Put(1, 0, U'\u201E', Style::Status);
    c.Put(2, 0, U'\u2019', Style::Status);
    c.Put(3, 0, U'\u2013', Style::Status);
    c.Put(4, 0, U'\u263A', Style::Status);
    EXPECT_EQ(Frame(Ecma48(false), c), "\x1b[0;7m~\"'-?\x1b[m");
    EXPECT_EQ(Frame(Ecma48(true), c), "\x1b[0;7m\xe2\x80\xa6\xe2\x80\x9e\xe2\x80\x99\xe2\x80\x93\xe2\x98\xba\x1b[m");
}

TEST_F(EncoderTest, TheCaretShowsTheCursorAndTheNextFrameHidesItFirst) {
    Capabilities caps = Ecma48(true);
    FrameEncoder encoder(caps, {10, 3});
    Canvas c(10, 3);
    std::string out;
    encoder.Encode(c, out);
    c.caret = Point{4, 2};
    out.clear();
    encoder.Encode(c, out);
    EXPECT_EQ(out, "\x1b[3;5H\x1b[?25h");
    c.caret.reset();
    c.Put(0, 0, U'a', Style::Normal);
    out.clear();
    encoder.Encode(c, out);
    EXPECT_EQ(out, "\x1b[?25l\x1b[1;1Ha");
}

TEST_F(EncoderTest, ATerminalThatScrollsAtTheLastCellNeverWritesIt) {
    Capabilities caps = Ecma48(true);
    caps.skipLastCell = true;
    caps.hideCursor.clear();  // cannot hide it: parked at the bottom right
    Canvas c(4, 2);
    c.Fill(0, 1, 4, 1, U'z', Style::Normal);  // the cursor is left after the third
    EXPECT_EQ(Frame(caps, c), "\x1b[2;1Hzzz");
}

TEST_F(EncoderTest, AfterAResizeTheScreenIsClearedAndTheLookSetFromTheReset) {
    Capabilities caps = Ecma48(true);
    caps.resetLook = "<reset>";
    FrameEncoder encoder(caps, {5, 2});
    Canvas c(5, 2);
    c.Put(0, 0, U'a', Style::Title);
    std::string out;
    encoder.Encode(c, out);
    encoder.Resize({6, 2});
    out.clear();
    encoder.Encode(c, out);  // the old size's canvas: what fits, the rest blank
    EXPECT_EQ(out, "<reset>\x1b[H\x1b[2J\x1b[?25l\x1b[0;7ma\x1b[m");
    out.clear();
    encoder.Leave(out, true);
    EXPECT_EQ(out, "\x1b[2;1H\x1b[K\x1b[?25h");
}

TEST(ShorterLook, SgrSequencesAreJoinedAndWhatAResetUndoesDropped) {
    struct Case {
        std::string in;
        bool keepG0;
        std::string out;
    } cases[] = {
        {"\x1b(B\x1b[m\x1b[1m\x1b[37m\x1b[44m", false, "\x1b[0;1;37;44m"},
        {"\x1b(B\x1b[m\x1b[1m", true, "\x1b(B\x1b[0;1m"},
        {"\x1b[1m\x1b[0m\x1b[7m", false, "\x1b[0;7m"},
        {"\x1b[38;5;200m\x1b[48;5;17m", false, "\x1b[38;5;200;48;5;17m"},
        {"\x1b[7m", false, "\x1b[7m"},
        {"\x1b[?5h\x1b[1m", false, "\x1b[?5h\x1b[1m"},  // not SGR: as it is
        {"\x0e\x1b[1m", false, "\x0e\x1b[1m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShorterLook(c.in, c.keepG0), c.out) << c.in.substr(1);
}

}  // namespace
}  // namespace kalvora::screen::terminal

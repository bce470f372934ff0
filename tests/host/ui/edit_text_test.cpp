/*
 * Checks the text store behind edit boxes: its text, its index of lines and the memory it holds.
 * Text goes in through Assign and Replace, and an append is a Replace of the empty range at the
 * end. Small cases with known lines come first, then a long pseudo-random run in which a plain
 * string takes the same changes and serves as the model. The last test bounds the bytes held for a
 * large text.
 */
#include "host/ui/edit_text.h"

#include <gtest/gtest.h>

using kalvora::ui::EditText;

TEST(EditText, LineIndexFollowsAppendsAndEdits) {
    // The expected lines come without their line ends. Empty text still has one empty line, and a
    // final line break opens another.
    struct Case {
        const char* name;
        std::vector<std::u16string> appends;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"empty", {}, {u""}},
        {"one line", {u"abc"}, {u"abc"}},
        {"crlf ends a line", {u"a\r\n"}, {u"a", u""}},
        {"pair split over appends", {u"a\r", u"\nb"}, {u"a", u"b"}},
        {"joined appends", {u"a", u"b\r\n", u"c"}, {u"ab", u"c"}},
        {"bare lf", {u"x\ny"}, {u"x", u"y"}},
    };
    for (const Case& c : cases) {
        EditText t;
        // size() is read again for each piece, since the end moves. In the split case a lone CR
        // waits at the end until the LF arrives in the next append.
        for (const auto& a : c.appends)
            t.Replace(t.size(), t.size(), a);
        // Fatal, so that Line() below is not asked for a line that does not exist.
        ASSERT_EQ(t.lines(), c.lines.size()) << c.name;
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(t.Line(i), c.lines[i]) << c.name << " line " << i;
    }
}

TEST(EditText, EditInTheMiddleReindexesTheRest) {
    EditText t;
    t.Assign(u"one\r\ntwo\r\nthree");
    // The end is exclusive: units 3 and 4 are the CR and LF after "one". The lines then start at
    // 0, 5, 10 and 15.
    t.Replace(3, 5, u"\r\nnew\r\n");  // replace the first line break
    ASSERT_EQ(t.lines(), 4u);
    EXPECT_EQ(t.Line(0), u"one");
    EXPECT_EQ(t.Line(1), u"new");
    EXPECT_EQ(t.Line(2), u"two");
    EXPECT_EQ(t.Line(3), u"three");
    // The position after the last unit is valid and belongs to the last line.
    EXPECT_EQ(t.LineOf(t.size()), 3u);
    EXPECT_EQ(t.LineOf(0), 0u);
    t.Replace(0, t.size(), u"");
    EXPECT_EQ(t.lines(), 1u);
    EXPECT_EQ(t.LineOf(0), 0u);
    t.Assign(u"a\r\nb");  // lines again after the text was one line
    ASSERT_EQ(t.lines(), 2u);
    EXPECT_EQ(t.Line(1), u"b");
    EXPECT_EQ(t.LineOf(t.size()), 1u);
}

namespace {

// The line starts of a plain string, as the store must report them.
std::vector<size_t> Starts(const std::u16string& s) {
    std::vector<size_t> starts{0};
    // A line starts after each LF; a CR alone starts none. "a\r\nb" gives 0 and 3.
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == u'\n') starts.push_back(i + 1);
    return starts;
}

// A failed ASSERT leaves this helper but not the calling test, which goes on to its next step.
void ExpectSame(const EditText& t, const std::u16string& model, const char* step) {
    ASSERT_EQ(t.size(), model.size()) << step;
    ASSERT_EQ(t.text(), model) << step;
    const auto starts = Starts(model);
    ASSERT_EQ(t.lines(), starts.size()) << step;
    for (size_t i = 0; i < starts.size(); ++i) {
        ASSERT_EQ(t.LineStart(i), starts[i]) << step << " line " << i;
        ASSERT_EQ(t.LineOf(starts[i]), i) << step << " line " << i;
        // The unit before a line start is the LF, which belongs to the line it ends.
        if (starts[i] > 0) {
            ASSERT_EQ(t.LineOf(starts[i] - 1), i - 1) << step << " line " << i;
        }
    }
    // At() needs an existing unit, so the end position is skipped, and for empty text all of them
    // are.
    for (size_t pos : {size_t{0}, model.size() / 3, model.size() / 2, model.size()})
        if (pos < model.size()) {
            ASSERT_EQ(t.At(pos), model[pos]) << step << " at " << pos;
        }
}

}  // namespace

// Appends and edits across chunk and index-block boundaries, with units of one byte and of two
// (which widen their chunk), against a plain string doing the same.
TEST(EditText, ChunkedStoreMatchesAPlainString) {
    EditText t;
    std::u16string model;
    // A fixed seed gives the same steps in every run, so a failure can be repeated.
    uint32_t seed = 12345;
    // Steps the generator, then returns 16 bits from above the lowest eight, which vary least in
    // such a generator.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    std::u16string manyLines;
    for (int i = 0; i < 3000; ++i)
        manyLines += u"l\r\n";  // index blocks fill up too
    // Lone CR and LF pieces may meet as a pair over two appends. U+00FF is the last unit that fits
    // one byte; U+0105 and U+20AC need two.
    const std::u16string pieces[] = {manyLines,
                                     u"Reply from 10.0.0.1\r\n",
                                     u"\r\n",
                                     u"a",
                                     u"\r",
                                     u"\n",
                                     u"z\u0105\u0142 wide\r\n",
                                     u"Latin-1 \u00e9\u00ff\r\n",
                                     std::u16string(70000, u'x'),
                                     u"\u20ac"};
    for (int step = 0; step < 1500; ++step) {
        const std::u16string& piece = pieces[next() % std::size(pieces)];
        // True at steps 249, 499 and so on to 1499: six edits, each followed by a full comparison.
        if (step % 250 == 249) {
            // An edit in the middle: a range replaced by a piece.
            const size_t from = next() % (model.size() + 1);
            // Replaces up to 199 units, cut at the end of the text; an empty range makes it a
            // plain insertion.
            const size_t to = std::min(model.size(), from + next() % 200);
            t.Replace(from, to, piece);
            model.replace(from, to - from, piece);
            ExpectSame(t, model, "edit");
        } else {
            t.Replace(t.size(), t.size(), piece);
            model += piece;
        }
    }
    ExpectSame(t, model, "appends");
    const auto starts = Starts(model);
    for (size_t i : {size_t{0}, starts.size() / 2, starts.size() - 1}) {
        size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : model.size();
        if (end > starts[i] && model[end - 1] == u'\r') --end;
        EXPECT_EQ(t.Line(i), model.substr(starts[i], end - starts[i])) << "line " << i;
    }
    t.Assign(u"short\r\nagain");
    ExpectSame(t, u"short\r\nagain", "assign");
}

// The store holds about one byte per unit of Latin-1 text and never twice its size: a wide unit
// widens only its own chunk.
TEST(EditText, HoldsWhatItsTextCosts) {
    EditText t;
    const std::u16string line = u"123456.D: 100.64.1.2 G: 0.0.0.0\r\nName: va12\r\n";
    size_t appended = 0;
    // The piece has 45 units and two lines, so 177,778 appends give 8,000,010 units and 355,557
    // lines.
    while (appended < 8'000'000) {
        t.Replace(t.size(), t.size(), line);
        appended += line.size();
    }
    const size_t index = t.lines() * sizeof(uint32_t);
    // Room for one chunk of 65,536, four bytes of index a line and some slack: 9,504,158 bytes.
    // Two bytes a unit would take over 16 million.
    EXPECT_LE(t.HeldBytes(), appended + (size_t{1} << 16) + index + 16384) << "one byte a unit";
    EXPECT_GE(t.HeldBytes(), appended);
    t.Replace(t.size(), t.size(), u"\u0105\r\n");
    EXPECT_LE(t.HeldBytes(), appended + 3 * (size_t{1} << 16) + index + 16384) << "only the last chunk widened";
    // The text ends in a line break, so the last line is empty and the new one is second to last.
    EXPECT_EQ(t.Line(t.lines() - 2), u"\u0105");
    EXPECT_EQ(t.Line(t.lines() - 3), u"Name: va12");
}

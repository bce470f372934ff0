#include "host/ui/edit_text.h"

#include <gtest/gtest.h>

using kalvora::ui::EditText;

TEST(EditText, LineIndexFollowsAppendsAndEdits) {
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
        for (const auto& a : c.appends) t.Replace(t.size(), t.size(), a);
        ASSERT_EQ(t.lines(), c.lines.size()) << c.name;
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(t.Line(i), c.lines[i]) << c.name << " line " << i;
    }
}

TEST(EditText, EditInTheMiddleReindexesTheRest) {
    EditText t;
    t.Assign(u"one\r\ntwo\r\nthree");
    t.Replace(3, 5, u"\r\nnew\r\n");  // replace the first line break
    ASSERT_EQ(t.lines(), 4u);
    EXPECT_EQ(t.Line(0), u"one");
    EXPECT_EQ(t.Line(1), u"new");
    EXPECT_EQ(t.Line(2), u"two");
    EXPECT_EQ(t.Line(3), u"three");
    EXPECT_EQ(t.LineOf(t.size()), 3u);
    EXPECT_EQ(t.LineOf(0), 0u);
    t.Replace(0, t.size(), u"");
    EXPECT_EQ(t.lines(), 1u);
}

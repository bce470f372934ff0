// Outside text made visible, number parsing, and the trace file: tables of cases.
#include "host/kernel/visible.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/kernel/numbers.h"
#include "host/kernel/trace.h"
#include "tests/support/process.h"

namespace {

using kalvora::kernel::ParseNumber;
using kalvora::kernel::VisibleUtf8;

TEST(VisibleUtf8, ControlsAreShownAndTextStays) {
    const struct Case {
        const char* name;
        std::string in;
        std::string kept;     // with line breaks kept
        std::string oneLine;  // with line breaks shown too
    } cases[] = {
        {"plain", "+15550100 ok", "+15550100 ok", "+15550100 ok"},
        {"tab passes", "a\tb", "a\tb", "a\tb"},
        {"line breaks", "a\r\nb", "a\r\nb", "a\\x0d\\x0ab"},
        {"ESC sequence", "\x1b[31mred", "\\x1b[31mred", "\\x1b[31mred"},
        {"BEL and NUL", std::string("a\x07z\0", 4), "a\\x07z\\x00", "a\\x07z\\x00"},
        {"DEL", "x\x7f", "x\\x7f", "x\\x7f"},
        {"C1 CSI in UTF-8",
         "\xc2\x9b"
         "2J",
         "\\x9b2J", "\\x9b2J"},
        {"C1 NEL in UTF-8", "\xc2\x85", "\\x85", "\\x85"},
        {"a lone 8-bit CSI",
         "\x9b"
         "2J",
         "\\x9b2J", "\\x9b2J"},
        {"letters beyond ASCII stay", "łódź €", "łódź €", "łódź €"},
        {"NBSP stays", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
        {"overlong ESC", "\xc0\x9b", "\\xc0\\x9b", "\\xc0\\x9b"},
        {"cut short", "ab\xe2\x82", "ab\\xe2\\x82", "ab\\xe2\\x82"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
        {"four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        // Text shown in another order than it is, or broken into lines, is shown as it is.
        {"right-to-left override",
         "\xe2\x80\xae"
         "0051+",
         "\\u202e0051+", "\\u202e0051+"},
        {"isolates and marks", "\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
         "\\u2066\\u2069\\u200e\\u200f\\u061c", "\\u2066\\u2069\\u200e\\u200f\\u061c"},
        {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029", "\\u2028\\u2029"},
        {"joiners stay", "\xe2\x80\x8d\xe2\x80\x8b", "\xe2\x80\x8d\xe2\x80\x8b", "\xe2\x80\x8d\xe2\x80\x8b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VisibleUtf8(c.in, true), c.kept) << c.name;
        EXPECT_EQ(VisibleUtf8(c.in, false), c.oneLine) << c.name;
    }
}

// A quoted value is visible and short: cut after the limit with "...", never inside a character
// or an escape.
TEST(Quoted, VisibleAndCut) {
    using kalvora::kernel::Quoted;
    const struct Case {
        std::string in;
        size_t limit;
        std::string out;
    } cases[] = {
        {"short", 80, "short"},
        {std::string(80, 'a'), 80, std::string(80, 'a')},
        {std::string(81, 'a'), 80, std::string(80, 'a') + "..."},
        {std::string(1 << 20, 'b'), 10, "bbbbbbbbbb..."},
        {"ab\x1b[2Jcdef", 4, "ab..."},                       // the escape would be cut: it goes whole
        {"ab\xc5\x82\xc5\x82\xc5\x82", 5, "ab\xc5\x82..."},  // never half a character
        {"line\nbreak", 80, "line\\x0abreak"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Quoted(c.in, c.limit), c.out) << c.in.substr(0, 20);
}

TEST(ParseNumber, DecimalOrHexExactly) {
    const struct Case {
        const char* text;
        // Inclusive limit: with 1000 the text "1000" parses and "1001" does not.
        uint64_t max;
        // An empty optional means refused, which keeps a parsed 0 apart from a failure.
        std::optional<uint64_t> value;
    } cases[] = {
        {"40018", 0xFFFFFFFF, 40018},
        {"040018", 0xFFFFFFFF, 40018},  // no octal
        {"0116122", 0xFFFFFFFF, 116122},
        {"0", 0xFFFFFFFF, 0},
        {"0x9C52", 0xFFFFFFFF, 0x9C52},
        {"0X9c52", 0xFFFFFFFF, 0x9C52},
        {"0xFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF},
        {"4294967295", 0xFFFFFFFF, 4294967295u},
        {"4294967296", 0xFFFFFFFF, std::nullopt},
        {"0x100000000", 0xFFFFFFFF, std::nullopt},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"1000", 1000, 1000},
        {"1001", 1000, std::nullopt},
        {"", 1000, std::nullopt},
        {"0x", 1000, std::nullopt},
        {"x10", 1000, std::nullopt},
        {"-1", 1000, std::nullopt},
        {"+1", 1000, std::nullopt},
        {" 1", 1000, std::nullopt},
        {"1 ", 1000, std::nullopt},
        {"1e3", 1000, std::nullopt},
        {"0b101", 1000, std::nullopt},
        {"12abc", 0xFFFFFFFF, std::nullopt},
        {"0x1g", 0xFFFFFFFF, std::nullopt},
    };
    // 2^64 has to be refused and not wrap to 0, while 2^64 - 1 still fits.
    for (const Case& c : cases)
        EXPECT_EQ(ParseNumber(c.text, c.max), c.value) << "'" << c.text << "'";
}

TEST(Trace, NewFileIsPrivateAndLinesAreOneEventEach) {
    kalvora::testing::TempDir dir;
    const std::string path = dir / "trace";
    ASSERT_TRUE(kalvora::trace::Open(path));
    // The CR LF inside the argument must come out escaped, or the text after it would read as an
    // event of its own.
    kalvora::trace::Line("at< %s", "+CSCA: \"\x1b]0;x\x07\"\r\nforged line");
    // The long argument has to arrive whole, without being cut to some line length.
    kalvora::trace::Line("long %s", std::string(2000, 'y').c_str());
    ASSERT_TRUE(kalvora::trace::Open(dir / "other"));  // closes the first
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "at< +CSCA: \"\\x1b]0;x\\x07\"\\x0d\\x0aforged line\nlong " + std::string(2000, 'y') + "\n");
}

}  // namespace

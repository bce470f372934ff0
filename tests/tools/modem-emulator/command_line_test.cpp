/*
 * Checks command parsing in two parts: SplitCommandLine on the text after "AT", and LineReader on
 * raw bytes. A SplitCase row goes through SplitTest, which expects either the full list of
 * commands in order or no result at all. The LineReader tests push strings through FeedAll and
 * check the events that come out. A reader keeps its half-read line and its PDU mode between
 * calls, so ExpectPdu must come before the bytes of a PDU.
 */
#include "tools/modem-emulator/command_line.h"

#include <gtest/gtest.h>

namespace kalvora::modem {

// Has to sit in Command's own namespace, outside the unnamed one: GoogleTest finds it by
// argument-dependent lookup, and a mismatch would not be printed in this form otherwise.
void PrintTo(const Command& c, std::ostream* os) {
    *os << c.name << "/" << static_cast<int>(c.form) << "/" << c.args;
}

namespace {

struct SplitCase {
    const char* name;
    const char* line;
    std::vector<Command> commands;  // empty with `error`
    bool error = false;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Splits) {
    auto got = SplitCommandLine(GetParam().line);
    if (GetParam().error) {
        EXPECT_FALSE(got);
        return;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, GetParam().commands);
}

// Names come back in upper case (+cnmi gives +CNMI) and string arguments keep their quotes. A
// semicolon inside quotes does not separate commands, and D takes the rest of the line, semicolon
// included.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitTest,
    ::testing::Values(SplitCase{"Empty", "", {}},
                      SplitCase{"Basic", "E0V1", {{"E", Form::Plain, "0"}, {"V", Form::Plain, "1"}}},
                      SplitCase{"Ampersand", "&F0&C1", {{"&F", Form::Plain, "0"}, {"&C", Form::Plain, "1"}}},
                      SplitCase{"Register", "S0=0S3?", {{"S0", Form::Set, "0"}, {"S3", Form::Query, ""}}},
                      SplitCase{"Forms",
                                "+cnmi=?;+CSCA?;+CMGS=23;+CNUM",
                                {{"+CNMI", Form::Test, ""},
                                 {"+CSCA", Form::Query, ""},
                                 {"+CMGS", Form::Set, "23"},
                                 {"+CNUM", Form::Plain, ""}}},
                      SplitCase{"SemicolonInString", "+CSCA=\"1;2\",145", {{"+CSCA", Form::Set, "\"1;2\",145"}}},
                      SplitCase{"BlanksOutsideStrings", " + CPBS = \"O N\"", {{"+CPBS", Form::Set, "\"O N\""}}},
                      SplitCase{"BasicThenExtended", "E0+CMEE=1", {{"E", Form::Plain, "0"}, {"+CMEE", Form::Set, "1"}}},
                      SplitCase{"Vendor", "$TSSPCSW=?", {{"$TSSPCSW", Form::Test, ""}}},
                      SplitCase{"Dial", "D+1555;", {{"D", Form::Plain, "+1555;"}}},
                      SplitCase{"Unterminated", "+CSCA=\"12", {}, true}, SplitCase{"NoName", "+=1", {}, true},
                      SplitCase{"TextAfterQuery", "+CSCA?x", {}, true}, SplitCase{"HighByte", "\xff", {}, true},
                      SplitCase{"LoneAmpersand", "&", {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<LineEvent> FeedAll(LineReader& reader, const std::string& bytes) {
    std::vector<LineEvent> events;
    for (char c : bytes)
        if (auto e = reader.Feed(c)) events.push_back(*e);
    return events;
}

TEST(LineReader, FindsCommandLinesAndJunk) {
    LineReader reader;
    // In order: +CSQ, a bare "at", two lines of control characters that give no event, "hello",
    // "A", and a line whose two backspaces remove XX.
    auto events = FeedAll(reader, "\r\n\nxxAT+CSQ\r\nat\r\x01\x02\r\x1a\rhello\rA\rAAT+XX\b\bCNUM\r");
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, LineEvent::Kind::Command);
    EXPECT_EQ(events[0].text, "+CSQ");  // text before "AT" is skipped
    EXPECT_EQ(events[1].text, "");
    EXPECT_EQ(events[2].kind, LineEvent::Kind::Junk);
    EXPECT_EQ(events[3].kind, LineEvent::Kind::Junk);  // a lone "A"
    EXPECT_EQ(events[4].kind, LineEvent::Kind::Command);
    EXPECT_EQ(events[4].text, "+CNUM");  // backspace edits the line
}

TEST(LineReader, OverlongLineIsOneOverflow) {
    LineReader reader;
    auto events = FeedAll(reader, "AT" + std::string(kMaxCommandLine, 'X') + "\r");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, LineEvent::Kind::Command);
    // The limit counts the text after "AT", so one more X overflows. The same reader must then
    // take the next AT as usual.
    events = FeedAll(reader, "AT" + std::string(kMaxCommandLine + 1, 'X') + "\rAT\r");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, LineEvent::Kind::Overflow);
    EXPECT_EQ(events[1].kind, LineEvent::Kind::Command);
}

TEST(LineReader, PduEndsWithCtrlZOrEsc) {
    LineReader reader;
    reader.ExpectPdu();
    // Blanks and line ends are dropped from the PDU. Its closing event also ends PDU mode, so the
    // next PDU needs another ExpectPdu.
    auto events = FeedAll(reader, "00 11\r\n22\x1a");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, LineEvent::Kind::Pdu);
    EXPECT_EQ(events[0].text, "001122");
    EXPECT_FALSE(reader.ReadingPdu());
    reader.ExpectPdu();
    // Two literals, because a hex escape swallows the hex digits after it: written as one, the A
    // of AT would join \x1b.
    events = FeedAll(reader,
                     "0011\x1b"
                     "AT\r");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, LineEvent::Kind::PduCancelled);
    EXPECT_EQ(events[1].kind, LineEvent::Kind::Command);
    reader.ExpectPdu();
    events = FeedAll(reader, std::string(kMaxPduText + 1, '0') + "\x1a");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, LineEvent::Kind::PduOverflow);
}

}  // namespace
}  // namespace kalvora::modem

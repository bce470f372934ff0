// The framing parser: modem output in, events out, however the bytes are split.
#include "host/sms/at_parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/sms/modem.h"

namespace kalvora::sms::at {
namespace {

// Which unsolicited results bear a PDU is the driver's table's to say.
const UnsolicitedTable kDriverTable = Modem::KnownUnsolicited({});

// One event as text: "L:<text>", "L:<text>|<pdu>", "F+:<text>", "F-:<text>#<code>", "P",
// "P/cut:<header>".
std::string Show(const Event& e) {
    switch (e.type) {
    case Event::Type::Line: return "L:" + e.text + (e.pdu ? "|" + *e.pdu : "");
    case Event::Type::Final:
        return std::string(e.success ? "F+:" : "F-:") + e.text + (e.code ? "#" + std::to_string(*e.code) : "");
    case Event::Type::Prompt: return e.cut ? "P/cut:" + *e.cut : "P";
    }
    return "?";
}

// Feeds `input` in pieces of `chunk` bytes (0: all at once).
std::vector<std::string> Parse(std::string_view input, size_t chunk, bool prompt = false) {
    Parser p(&kDriverTable);
    // Set before the first byte goes in, because the "> " of a prompt has no line end and can only
    // be told from an ordinary line by this flag.
    p.ExpectPrompt(prompt);
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < input.size()) {
        std::string_view piece = input.substr(pos, chunk ? chunk : input.size());
        pos += piece.size();
        // One call to Next yields at most one event and may stop short of the end of the piece, so
        // the rest is offered again until nothing is left. The parser keeps an unfinished line
        // itself between pieces.
        while (!piece.empty()) {
            auto step = p.Next(piece);
            piece.remove_prefix(step.consumed);
            if (step.event) out.push_back(Show(*step.event));
        }
    }
    // A pending event (after a header without its PDU) comes with the next call.
    for (auto step = p.Next(""); step.event; step = p.Next(""))
        out.push_back(Show(*step.event));
    return out;
}

struct Case {
    const char* name;
    // A std::string rather than a C string, so that input may hold NUL bytes: NulPaddingIgnored
    // passes its length, 8, explicitly, where a C string would end at the first byte.
    std::string input;
    bool prompt;
    std::vector<std::string> events;
};

class ParserTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParserTest, SameEventsForEverySplit) {
    const Case& c = GetParam();
    // Size 1 separates every CR from its LF and every header from its PDU; 2, 3 and 7 put the cuts
    // at shifting places within the lines. The 0 run is the unsplit reference.
    for (size_t chunk : {0, 1, 2, 3, 7})
        EXPECT_EQ(Parse(c.input, chunk, c.prompt), c.events) << "chunk " << chunk;
}

INSTANTIATE_TEST_SUITE_P(
    Framing, ParserTest,
    ::testing::Values(
        Case{"PlainOk", "\r\nOK\r\n", false, {"F+:OK"}},
        Case{"EchoThenAnswer",
             "AT+CSCA?\r\r\n+CSCA: \"+15550000\",145\r\n\r\nOK\r\n",
             false,
             {"L:AT+CSCA?", "L:+CSCA: \"+15550000\",145", "F+:OK"}},
        Case{"CmsErrorCode", "\r\n+CMS ERROR: 500\r\n", false, {"F-:+CMS ERROR: 500#500"}},
        Case{"CmeErrorVerbose", "\r\n+CME ERROR: SIM not inserted\r\n", false, {"F-:+CME ERROR: SIM not inserted"}},
        Case{"BareError", "\r\nERROR\r\n", false, {"F-:ERROR"}},
        Case{"ErrorTextIsNoFinal", "\r\nERRORS\r\n", false, {"L:ERRORS"}},
        Case{"UrcInsideAnswer",
             "\r\n+CNUM: \"\",\"+15550100\",145\r\n\r\n+CDS: 6\r\n0006050891\r\n\r\nOK\r\n",
             false,
             {"L:+CNUM: \"\",\"+15550100\",145", "L:+CDS: 6|0006050891", "F+:OK"}},
        Case{"HeaderWithoutPdu", "\r\n+CMGR: 0,,0\r\n\r\nOK\r\n", false, {"L:+CMGR: 0,,0", "F+:OK"}},
        Case{"HeaderThenFinalNotPdu", "\r\n+CMGR: 1,,23\r\nERROR\r\n", false, {"L:+CMGR: 1,,23", "F-:ERROR"}},
        Case{"Prompt", "AT+CMGS=16\r\r\n> ", true, {"L:AT+CMGS=16", "P"}},
        Case{"PromptOnlyWhenExpected", "\r\n> \r\n", false, {"L:> "}},
        // Unsolicited results around the prompt, and inside it: the prompt is found all the same,
        // and its blank (wherever it comes) is no line.
        Case{"UrcBeforeThePrompt", "\r\n+CMTI: \"SM\",1\r\n\r\n> ", true, {"L:+CMTI: \"SM\",1", "P"}},
        Case{"UrcAfterThePrompt", "\r\n> \r\n+CMTI: \"SM\",1\r\n", true, {"P", "L:+CMTI: \"SM\",1"}},
        Case{"UrcInsideThePrompt",
             "\r\n>\r\n+CMTI: \"SM\",1\r\n \r\n+CMGS: 5\r\n",
             true,
             {"P", "L:+CMTI: \"SM\",1", "L:+CMGS: 5"}},
        Case{"PduUrcInsideThePrompt", "\r\n>\r\n+CDS: 6\r\n0006050891\r\n ", true, {"P", "L:+CDS: 6|0006050891"}},
        Case{"PromptAloneOnItsLine", "\r\n>\r\n", true, {"P"}},
        // A report's header whose PDU line the prompt took the place of: cut, and dropped.
        Case{"HeaderCutByThePrompt", "\r\n+CDS: 23\r\n> ", true, {"P/cut:+CDS: 23"}},
        Case{"HeaderCutByThePromptAlone", "\r\n+CDS: 23\r\n>\r\n", true, {"P/cut:+CDS: 23"}},
        Case{"CutHeaderOnlyWhenPromptExpected", "\r\n+CDS: 23\r\n> \r\n", false, {"L:+CDS: 23", "L:> "}},
        Case{"EchoedPduThenAnswer",
             "0021000891\x1a\r\n+CMGS: 5\r\n\r\nOK\r\n",
             false,
             {"L:0021000891", "L:+CMGS: 5", "F+:OK"}},
        Case{"NulPaddingIgnored", std::string("\0\0\r\nOK\r\n", 8), false, {"F+:OK"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Parser, OverlongLinesAreCutNotGrown) {
    std::string input = "\r\n" + std::string(kMaxLine * 3, 'x') + "\r\nOK\r\n";
    auto events = Parse(input, 100);
    ASSERT_EQ(events.size(), 2u);
    // Show puts the two characters "L:" in front, so the event's own text is exactly kMaxLine long
    // although three times as much came in. The OK that follows shows that the surplus was dropped
    // up to the line end and did not turn into further lines.
    EXPECT_EQ(events[0].size(), 2 + kMaxLine);
    EXPECT_EQ(events[1], "F+:OK");
}

TEST(Parser, BearsPduOnlyWithAPositiveLength) {
    // The length is the last field, whatever stands before it: 25, 24 and 24 in these three.
    EXPECT_TRUE(BearsPdu("+CDS: 25", &kDriverTable));
    EXPECT_TRUE(BearsPdu("+CMT: ,24", &kDriverTable));
    EXPECT_TRUE(BearsPdu("+CMGL: 1,0,,24", &kDriverTable));
    EXPECT_FALSE(BearsPdu("+CMGR: 0,,0", &kDriverTable));
    // The trailing 3 is a storage index, not a length, so a positive last number alone is not
    // enough: the result's name decides as well.
    EXPECT_FALSE(BearsPdu("+CDSI: \"SR\",3", &kDriverTable));
    EXPECT_FALSE(BearsPdu("+CMT: \"+15550100\",,\"08/01/03,10:05:07+04\"", &kDriverTable));  // text mode
    // Answers bear their PDU by themselves; unsolicited results only as the table says.
    EXPECT_TRUE(BearsPdu("+CMGR: 0,,25", nullptr));
    // Without a table no unsolicited result is known, so even a positive length does not make the
    // next line a PDU.
    EXPECT_FALSE(BearsPdu("+CDS: 25", nullptr));
    // The table passed in is the whole list: "+CDS:" bears a PDU under the driver's table but not
    // under this one.
    const UnsolicitedTable own({{"+XPDU:", true, {}}, {"+XNOPDU:", false, {}}});
    EXPECT_TRUE(BearsPdu("+XPDU: 3", &own));
    EXPECT_FALSE(BearsPdu("+XNOPDU: 3", &own));
    EXPECT_FALSE(BearsPdu("+CDS: 25", &own));
}

}  // namespace
}  // namespace kalvora::sms::at

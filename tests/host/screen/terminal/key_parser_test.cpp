/*
 * Feeds terminal byte strings to the key parser and compares the inputs that come out, written as
 * short text. `Feed` turns finished sequences into inputs and holds back an unfinished one;
 * `Expire` is told how long the pause was and settles what becomes of the held bytes. Time is an
 * argument, so no test has to sleep. One table runs twice, in a single chunk and byte by byte, and
 * a second one puts a pause on either side of the time-out. The last tests look at `Pending` and
 * at sequences added by the caller.
 */
#include "host/screen/terminal/key_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace kalvora::screen::terminal {
namespace {

using std::chrono::milliseconds;

// One input as text: "SoftLeft", "Char U+0061", "Click 3,23".
std::string Describe(const Input& in) {
    // Only Key leaves the switch by `break` and goes on to the name table; the other kinds return
    // here, and those without a case of their own read "Host".
    switch (in.kind) {
    case Input::Kind::Click: return "Click " + std::to_string(in.x) + "," + std::to_string(in.y);
    case Input::Kind::Wheel:
        // A negative delta is a turn upwards; any other value, zero included, reads as
        // "WheelDown".
        return std::string(in.delta < 0 ? "WheelUp " : "WheelDown ") + std::to_string(in.x) + "," +
               std::to_string(in.y);
    case Input::Kind::Resize: return "Resize";
    case Input::Kind::Close: return "Close";
    case Input::Kind::Key: break;
    default: return "Host";
    }
    // Indexed by the numeric value of `Key`, so the names must stand in the order of that enum. A
    // key added there needs its name at the same place here, or the names after it shift.
    static const char* const kNames[] = {"SoftLeft", "SoftRight", "Action", "Back", "Escape", "Tab",
                                         "BackTab",  "Up",        "Down",   "Left", "Right",  "PageUp",
                                         "PageDown", "Home",      "End",    "Char"};
    std::string s = kNames[static_cast<int>(in.key)];
    if (in.key == Key::Char) {
        char hex[16];
        // Four digits are the minimum and not a limit: U+0061 is padded and U+1F600 takes five.
        // The longest result, three characters and eight digits, fits the buffer with its
        // terminator.
        std::snprintf(hex, sizeof hex, " U+%04X", static_cast<unsigned>(in.ch));
        s += hex;
    }
    return s;
}

// Joins the inputs with single blanks. No inputs give an empty string, which is how the tables say
// that bytes were swallowed.
std::string Describe(const std::vector<Input>& inputs) {
    std::string s;
    for (const Input& in : inputs)
        s += (s.empty() ? "" : " ") + Describe(in);
    return s;
}

// Uses a new parser for each call and never calls `Expire`, so bytes still held back at the end
// leave no trace in the result.
std::string Parse(std::string_view bytes) {
    KeyParser parser;
    std::vector<Input> out;
    parser.Feed(bytes, out);
    return Describe(out);
}

// One row of the byte table; `expected` is in the form `Describe` writes. `bytes` is a
// `std::string` so that a row can be put together at run time, as the overlong sequence with its
// 40 digits is.
struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
};

// Byte strings that arrive in one piece, as terminals write them.
const Case kCases[] = {
    // Plain keys.
    {"letter", "a", "Char U+0061"},
    {"digits_and_space", "1 2", "Char U+0031 Char U+0020 Char U+0032"},
    {"open_bracket_is_left_soft_key", "[", "SoftLeft"},
    {"close_bracket_is_right_soft_key", "]", "SoftRight"},
    {"carriage_return", "\r", "Action"},
    {"line_feed", "\n", "Action"},
    {"delete_is_back", "\x7f", "Back"},
    {"backspace_is_back", "\b", "Back"},
    {"tab", "\t", "Tab"},
    {"ctrl_ignored", "\x01\x1a", ""},
    {"utf8_two_bytes", "\xc3\xa9", "Char U+00E9"},
    {"utf8_three_bytes", "\xe2\x82\xac", "Char U+20AC"},
    {"utf8_four_bytes", "\xf0\x9f\x98\x80", "Char U+1F600"},
    {"utf8_invalid_lead_dropped",
     "\xff"
     "a",
     "Char U+0061"},
    {"utf8_overlong_dropped", "\xc0\xafz", "Char U+007A"},
    {"utf8_surrogate_dropped", "\xed\xa0\x80z", "Char U+007A"},
    {"utf8_truncated_then_ascii",
     "\xc3"
     "a",
     "Char U+0061"},
    {"utf8_c1_control_ignored", "\xc2\x85", ""},
    // F1 and F2 in the forms terminals send them.
    {"f1_ss3", "\x1bOP", "SoftLeft"},
    {"f2_ss3", "\x1bOQ", "SoftRight"},
    {"f1_rxvt_screen", "\x1b[11~", "SoftLeft"},
    {"f2_rxvt_screen", "\x1b[12~", "SoftRight"},
    {"f1_with_modifier", "\x1b[1;2P", "SoftLeft"},
    {"f2_with_modifier", "\x1b[1;5Q", "SoftRight"},
    {"f1_old_xterm_modifier", "\x1bO2P", "SoftLeft"},
    {"f1_linux_console", "\x1b[[A", "SoftLeft"},
    {"f2_linux_console", "\x1b[[B", "SoftRight"},
    {"f3_linux_console_swallowed", "\x1b[[Cx", "Char U+0078"},
    // Cursor and paging keys.
    {"arrows_normal_mode", "\x1b[A\x1b[B\x1b[C\x1b[D", "Up Down Right Left"},
    {"arrows_application_mode", "\x1bOA\x1bOB\x1bOC\x1bOD", "Up Down Right Left"},
    {"arrow_with_ctrl", "\x1b[1;5A", "Up"},
    {"page_up_down", "\x1b[5~\x1b[6~", "PageUp PageDown"},
    {"keypad_enter", "\x1bOM", "Action"},
    {"home_end_normal_mode", "\x1b[H\x1b[F", "Home End"},
    {"home_end_application_mode", "\x1bOH\x1bOF", "Home End"},
    {"home_end_vt220_rxvt", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", "Home End Home End"},
    {"shift_tab", "\x1b[Z", "BackTab"},
    {"keypad_digits_application_mode", "\x1bOq\x1bOp\x1bOn", "Char U+0031 Char U+0030 Char U+002E"},
    // Keys reported by code (kitty/fixterms CSI u, xterm modifyOtherKeys as tmux sends them).
    {"csi_u_enter", "\x1b[13u", "Action"},
    {"csi_u_escape", "\x1b[27u", "Escape"},
    {"csi_u_tab_and_shift_tab", "\x1b[9u\x1b[9;2u", "Tab BackTab"},
    {"csi_u_backspace", "\x1b[127u", "Back"},
    {"csi_u_letter", "\x1b[97u", "Char U+0061"},
    {"csi_u_shifted_letter", "\x1b[65;2u", "Char U+0041"},
    {"csi_u_ctrl_letter_ignored", "\x1b[99;5u", ""},
    {"modify_other_keys_enter", "\x1b[27;1;13~", "Action"},
    {"modify_other_keys_bracket", "\x1b[27;1;91~", "SoftLeft"},
    {"modify_other_keys_ctrl_c_ignored", "\x1b[27;5;99~", ""},
    // Sequences of keys that mean nothing here are swallowed whole.
    {"insert_delete", "\x1b[2~\x1b[3~x", "Char U+0078"},
    {"f3_f5_f12", "\x1bOR\x1b[15~\x1b[24~x", "Char U+0078"},
    {"focus_reports", "\x1b[I\x1b[Ox", "Char U+0078"},
    {"private_report", "\x1b[?1;2cx", "Char U+0078"},
    {"intermediate_byte_form", "\x1b[1 qx", "Char U+0078"},
    {"overlong_sequence", "\x1b[" + std::string(40, '1') + "~x", "Char U+0078"},
    // Mouse: button 1 presses are clicks at 0-based cells, the wheel scrolls there; releases,
    // other buttons and motion mean nothing.
    {"x10_press", "\x1b[M $8", "Click 3,23"},
    {"x10_press_origin", "\x1b[M !!", "Click 0,0"},
    {"x10_release", "\x1b[M#$8", ""},
    {"x10_right_button", "\x1b[M\"$8", ""},
    {"x10_wheel", "\x1b[M`$8\x1b[Ma$8", "WheelUp 3,23 WheelDown 3,23"},
    {"sgr_press", "\x1b[<0;4;24M", "Click 3,23"},
    {"sgr_press_with_ctrl", "\x1b[<16;80;1M", "Click 79,0"},
    {"sgr_release", "\x1b[<0;4;24m", ""},
    {"sgr_right_button", "\x1b[<2;4;24M", ""},
    {"sgr_motion", "\x1b[<32;4;24M", ""},
    {"sgr_wheel", "\x1b[<64;4;24M\x1b[<65;4;24M", "WheelUp 3,23 WheelDown 3,23"},
    {"sgr_wheel_with_shift", "\x1b[<68;4;24M", "WheelUp 3,23"},
    {"sgr_wheel_beyond_column_223", "\x1b[<65;240;3M", "WheelDown 239,2"},
    {"sgr_wheel_sideways_ignored", "\x1b[<66;4;24M", ""},
    {"sgr_zero_coordinate_rejected", "\x1b[<0;0;24M", ""},
    {"sgr_large_coordinates", "\x1b[<0;300;100M", "Click 299,99"},
    // Esc followed at once by something that starts no sequence: Esc was a key of its own.
    {"esc_then_letter", "\x1bx", "Escape Char U+0078"},
    {"esc_esc_then_sequence", "\x1b\x1b\x1bOP", "Escape Escape SoftLeft"},
    {"esc_then_enter", "\x1b\r", "Escape Action"},
    {"broken_sequence_restarts_at_esc", "\x1b[1\x1bOQ", "SoftRight"},
    {"mixed", "ab\x1bOPc]\r", "Char U+0061 Char U+0062 SoftLeft Char U+0063 SoftRight Action"},
};

// Makes GoogleTest print the name of a row where it would otherwise dump the struct, control bytes
// included.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class KeyParserCases : public ::testing::TestWithParam<Case> {};

// A mouse row traced: in x10_press a button byte follows ESC [ M, then one byte for each
// coordinate. "$" is 36 and "8" is 56, and taking 33 from each gives cell 3,23. The row sgr_press
// sends the same cell as the 1-based decimals 4;24.
TEST_P(KeyParserCases, WholeChunk) {
    EXPECT_EQ(Parse(GetParam().bytes), GetParam().expected);
}

// The same bytes one at a time, each within the time-out of the one before: no difference.
TEST_P(KeyParserCases, ByteByByteWithinTimeout) {
    KeyParser parser;
    std::vector<Input> out;
    for (char c : GetParam().bytes) {
        parser.Feed(std::string_view(&c, 1), out);
        // Each call passes the pause since the last byte, one millisecond short of the limit. The
        // pauses in a long sequence add up to more than the time-out, yet it must still complete,
        // so time counts from the latest byte and not from the Esc.
        parser.Expire(KeyParser::kEscTimeout - milliseconds(1), out);
    }
    EXPECT_EQ(Describe(out), GetParam().expected);
}

// The row's name becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and wants each name once, which binds the names in the table.
INSTANTIATE_TEST_SUITE_P(Table, KeyParserCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Time-outs: bytes fed in two parts with a pause between; what the pause makes of them on
// either side of the Esc time-out.
struct TimedCase {
    const char* name;
    // Fed before the pause; `second` is fed after it and may be empty, which shows what the pause
    // does by itself.
    std::string first;
    milliseconds pause;
    std::string second;
    const char* expected;
};

// One millisecond, the smallest step of the type, separates the two constants. The time-out is
// inclusive: a pause of exactly `kEscTimeout` already expires what is held.
constexpr milliseconds kJustBefore = KeyParser::kEscTimeout - milliseconds(1);
constexpr milliseconds kAt = KeyParser::kEscTimeout;

// What expiry does depends on the held bytes. A lone Esc becomes the Escape key, while a longer
// prefix is dropped without an input. So ESC [ 1 joined by "1~" in time is F1, but after the
// time-out a following "2~" is two plain characters. A late UTF-8 continuation byte has lost its
// lead and is dropped too, and only the "a" after it survives.
const TimedCase kTimedCases[] = {
    {"esc_before_timeout_joins_sequence", "\x1b", kJustBefore, "OP", "SoftLeft"},
    {"esc_at_timeout_is_escape", "\x1b", kAt, "OP", "Escape Char U+004F Char U+0050"},
    {"esc_alone_before_timeout_waits", "\x1b", kJustBefore, "", ""},
    {"esc_alone_at_timeout_is_escape", "\x1b", kAt, "", "Escape"},
    {"csi_prefix_before_timeout_completes", "\x1b[1", kJustBefore, "1~", "SoftLeft"},
    {"csi_prefix_at_timeout_dropped", "\x1b[1", kAt, "2~", "Char U+0032 Char U+007E"},
    {"ss3_prefix_before_timeout_completes", "\x1bO", kJustBefore, "Q", "SoftRight"},
    {"ss3_prefix_at_timeout_dropped", "\x1bO", kAt, "Q", "Char U+0051"},
    {"mouse_report_split_before_timeout", "\x1b[M ", kJustBefore, "$8", "Click 3,23"},
    {"utf8_split_before_timeout", "\xe2\x82", kJustBefore, "\xac", "Char U+20AC"},
    {"utf8_split_at_timeout_dropped", "\xe2\x82", kAt,
     "\xac"
     "a",
     "Char U+0061"},
    {"nothing_pending_nothing_happens", "a", milliseconds(1000), "", "Char U+0061"},
    {"overlong_discard_ends_at_timeout", "\x1b[" + std::string(40, '1'), kAt, "1x", "Char U+0031 Char U+0078"},
};

void PrintTo(const TimedCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyParserTimed : public ::testing::TestWithParam<TimedCase> {};

TEST_P(KeyParserTimed, PauseBetweenParts) {
    const TimedCase& c = GetParam();
    KeyParser parser;
    std::vector<Input> out;
    parser.Feed(c.first, out);
    parser.Expire(c.pause, out);
    // No `Expire` follows the second part, so what it adds to the result must be complete without
    // a further pause.
    parser.Feed(c.second, out);
    EXPECT_EQ(Describe(out), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyParserTimed, ::testing::ValuesIn(kTimedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyParser, PendingTracksHeldBackBytes) {
    KeyParser parser;
    std::vector<Input> out;
    EXPECT_FALSE(parser.Pending());
    // ESC [ 1 could still become several keys, so it is held; the "1~" fed next completes F1 and
    // leaves nothing pending.
    parser.Feed("\x1b[1", out);
    EXPECT_TRUE(parser.Pending());
    parser.Feed("1~", out);
    EXPECT_FALSE(parser.Pending());
    // The first byte of a two-byte character is held back just as an escape sequence is.
    parser.Feed("\xc3", out);
    EXPECT_TRUE(parser.Pending());
    parser.Expire(kAt, out);
    EXPECT_FALSE(parser.Pending());
    // The expired 0xC3 gave no input, so F1 is all that came out.
    EXPECT_EQ(Describe(out), "SoftLeft");
}

// Key strings of a terminal description that fit no common form (a vt52 sends F1 as ESC P).
TEST(KeyParser, AddedSequencesComeFirst) {
    // The parser without additions is the comparison: it takes ESC P for the Escape key and a
    // letter.
    KeyParser plain;
    std::vector<Input> out;
    plain.Feed("\x1bP", out);
    EXPECT_EQ(Describe(out), "Escape Char U+0050");

    KeyParser vt52;
    vt52.AddSequence("\x1bP", MakeKey(Key::SoftLeft));
    vt52.AddSequence("\x1b\x01\x02", MakeKey(Key::Down));  // a prefix no built-in form knows
    // This string does not begin with Esc and must have no effect. The "n" at the end of the bytes
    // fed below is its first letter, and it has to come out as a character at once and not be held
    // back as a possible start.
    vt52.AddSequence("not an escape sequence", MakeKey(Key::Up));
    out.clear();
    // Two added sequences, a built-in one and a letter arrive in one chunk: additions are matched
    // without a pause between them, and F2 as ESC O Q still works beside them.
    vt52.Feed("\x1bP\x1b\x01\x02\x1bOQn", out);
    EXPECT_EQ(Describe(out), "SoftLeft Down SoftRight Char U+006E");
}

}  // namespace
}  // namespace kalvora::screen::terminal

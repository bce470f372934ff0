/*
 * Checks the text form of registry exports from bytes to document and back. Parse turns bytes into
 * a Document or an error with a line and a reason, FindValue and KeyExists read the Document,
 * SetValue and AddKey change it, and Serialize gives the bytes again. Three tables of cases cover
 * decoding, refusal and formatting of values, and the plain tests cover whole documents.
 * Everything happens in memory, and many tests parse their own output again to show that what was
 * written can be read.
 */
#include "host/registry/reg_format.h"

#include <gtest/gtest.h>

#include "tests/host/registry/reg_test_support.h"

namespace kalvora::registry {
namespace {

using kalvora::testing::Hex;

// The path leaves out the root, because lookups apply to HKEY_CURRENT_USER alone.
const KeyPath kKalvora = {u"Software", u"Kalvora"};

// Supplies the version line and the blank line after it, both with LF ends; cases about the
// version line itself build their bytes without it.
std::string Doc(const std::string& body) {
    return "Windows Registry Editor Version 5.00\n\n" + body;
}

// A gtest ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
// with its line and reason, and the caller goes on with an empty Document.
Document MustParse(const std::string& bytes) {
    ParseOutcome outcome = Parse(bytes);
    EXPECT_TRUE(outcome.document.has_value()) << "line " << outcome.error.line << ": " << outcome.error.reason;
    return outcome.document.value_or(Document{});
}

// `type` is the numeric registry type: 1 is REG_SZ, 3 REG_BINARY, 4 REG_DWORD, 7 REG_MULTI_SZ and
// 11 REG_QWORD. An empty `hex` means a value that exists with no bytes.
struct DecodeCase {
    const char* name;
    std::string lines;  // value lines inside [HKEY_CURRENT_USER\Software\Kalvora]
    std::u16string valueName;
    std::uint32_t type;
    std::string hex;
};
// gtest finds this overload through the type's namespace and prints the short name instead of a
// dump of the object.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class ValueDecoding : public ::testing::TestWithParam<DecodeCase> {};

// The null check has to be an ASSERT, since the lines after it read through the pointer.
TEST_P(ValueDecoding, GivesTypeAndBytes) {
    const DecodeCase& c = GetParam();
    Document doc = MustParse(Doc("[HKEY_CURRENT_USER\\Software\\Kalvora]\n" + c.lines + "\n"));
    const Item* item = FindValue(doc, kKalvora, c.valueName);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->type, c.type);
    EXPECT_EQ(Hex(item->data), c.hex);
}

// Strings are stored as UTF-16 LE with a terminator, so "" becomes 00 00 and the euro sign becomes
// ac 20. A dword is stored low byte first: 0000002a gives 2a 00 00 00, and missing leading digits
// count as zero. The number in hex(...) is the type in hex, so hex(b) is 11. A backslash at the
// end of a line joins the next one, whose indent is skipped.
INSTANTIATE_TEST_SUITE_P(
    RegFormat, ValueDecoding,
    ::testing::Values(
        DecodeCase{"BinaryNumber", "\"DestPhoneNumber\"=hex:2b,00,31,00,32,00,00", u"DestPhoneNumber", 3,
                   "2b 00 31 00 32 00 00"},
        DecodeCase{"EmptyBinary", "\"E\"=hex:", u"E", 3, ""},
        DecodeCase{"UpperCaseDigitsAndSpaces", "\"B\" = HEX: 2B , 0A", u"B", 3, "2b 0a"},
        DecodeCase{"StringWithEscapes", "\"S\"=\"a\\\\b\\\"c\"", u"S", 1, "61 00 5c 00 62 00 22 00 63 00 00 00"},
        DecodeCase{"EmptyString", "\"S\"=\"\"", u"S", 1, "00 00"},
        DecodeCase{"NonAsciiString", "\"S\"=\"\xC3\xBC\xE2\x82\xAC\"", u"S", 1, "fc 00 ac 20 00 00"},
        DecodeCase{"EscapedName", "\"a\\\"b\\\\c\"=hex:01", u"a\"b\\c", 3, "01"},
        DecodeCase{"Dword", "\"D\"=dword:0000002a", u"D", 4, "2a 00 00 00"},
        DecodeCase{"ShortDword", "\"D\"=dword:1", u"D", 4, "01 00 00 00"},
        DecodeCase{"MultiString", "\"M\"=hex(7):41,00,00,00,00,00", u"M", 7, "41 00 00 00 00 00"},
        DecodeCase{"HexTypedQword", "\"Q\"=hex(b):01,02,03,04,05,06,07,08", u"Q", 11, "01 02 03 04 05 06 07 08"},
        DecodeCase{"Continuation", "\"C\"=hex:01,02,\\\n  03,04,\\\n  05", u"C", 3, "01 02 03 04 05"},
        DecodeCase{"ContinuationRightAfterColon", "\"C\"=hex(3):\\\n  0f", u"C", 3, "0f"},
        DecodeCase{"DefaultValue", "@=\"d\"", u"", 1, "64 00 00 00"},
        DecodeCase{"LaterAssignmentWins", "\"X\"=hex:01\n\"X\"=hex:02", u"X", 3, "02"}),
    [](const auto& info) { return std::string(info.param.name); });

// `bytes` is the whole file, so that a case can also damage the version line or the encoding.
struct DamagedCase {
    const char* name;
    std::string bytes;
};
void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedFile : public ::testing::TestWithParam<DamagedCase> {};

// Checks only that there is some reason, so its wording can change freely.
TEST_P(DamagedFile, IsRefusedWithAReason) {
    ParseOutcome outcome = Parse(GetParam().bytes);
    EXPECT_FALSE(outcome.document.has_value());
    EXPECT_FALSE(outcome.error.reason.empty());
}

// Ends with a line break, so value lines can be appended directly.
const std::string kKeyLine = "[HKEY_CURRENT_USER\\Software\\Kalvora]\n";

// Damage anywhere refuses the whole file; no partial document comes back. The cases with an
// explicit length contain zero bytes, at which a plain C string would stop: the 10 in ZeroByte
// counts the text from the first quote to the line break. Utf16OddLength ends in half a unit, and
// Utf16LoneSurrogate has D800 followed by a line feed.
INSTANTIATE_TEST_SUITE_P(
    RegFormat, DamagedFile,
    ::testing::Values(DamagedCase{"NoVersionLine", kKeyLine + "\"A\"=hex:01\n"},
                      DamagedCase{"OtherVersionLine", "Windows Registry Editor Version 6.00\n"},
                      DamagedCase{"CutInTheLastLine", Doc(kKeyLine + "\"DestPhoneNumber\"=hex:2b,00,3")},
                      DamagedCase{"CutAfterAContinuation", Doc(kKeyLine + "\"C\"=hex:01,02,\\\n")},
                      DamagedCase{"BadHexByte", Doc(kKeyLine + "\"B\"=hex:2g\n")},
                      DamagedCase{"ThreeDigitByte", Doc(kKeyLine + "\"B\"=hex:123\n")},
                      DamagedCase{"TrailingComma", Doc(kKeyLine + "\"B\"=hex:01,\n")},
                      DamagedCase{"UnterminatedString", Doc(kKeyLine + "\"S\"=\"abc\n")},
                      DamagedCase{"UnknownEscape", Doc(kKeyLine + "\"S\"=\"a\\nb\"\n")},
                      DamagedCase{"TextAfterString", Doc(kKeyLine + "\"S\"=\"a\" b\n")},
                      DamagedCase{"LongDword", Doc(kKeyLine + "\"D\"=dword:123456789\n")},
                      DamagedCase{"UnknownData", Doc(kKeyLine + "\"U\"=qword:1\n")},
                      DamagedCase{"ValueBeforeAnyKey", Doc("\"A\"=hex:01\n")},
                      DamagedCase{"HeaderWithoutBracket", Doc("[HKEY_CURRENT_USER\\Software\n")},
                      DamagedCase{"TextAfterHeader", Doc("[HKEY_CURRENT_USER\\Software] x\n")},
                      DamagedCase{"EmptyKeyElement", Doc("[HKEY_CURRENT_USER\\Software\\\\Kalvora]\n")},
                      DamagedCase{"GarbageLine", Doc(kKeyLine + "garbage\n")},
                      DamagedCase{"NotUtf8", Doc(kKeyLine + "\"S\"=\"\xC3\x28\"\n")},
                      DamagedCase{"ZeroByte", Doc(kKeyLine + std::string("\"S\"=\"a\0b\"\n", 10))},
                      DamagedCase{"Utf16OddLength", std::string("\xFF\xFE\x57\x00\x69", 5)},
                      DamagedCase{"Utf16LoneSurrogate", std::string("\xFF\xFE\x00\xD8\x0A\x00", 6)},
                      DamagedCase{"OnlyAByteOrderMark", std::string("\xEF\xBB\xBF")}),
    [](const auto& info) { return std::string(info.param.name); });

// No bytes at all is a valid, empty document, unlike the lone byte-order mark in the cases above.
TEST(RegFormat, EmptyBytesAreAnEmptyDocument) {
    ParseOutcome outcome = Parse("");
    ASSERT_TRUE(outcome.document.has_value());
    EXPECT_TRUE(outcome.document->sections.empty());
    EXPECT_FALSE(KeyExists(*outcome.document, kKalvora));
}

// A file with everything this system does not write itself: comments, other roots, value types it
// never uses, removals, odd spacing, CR LF line ends.
const std::string kRichFile =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; exported by hand\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
    "\"Machine\"=\"wide\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kalvora]\r\n"
    "\"Unknown\"=hex(7):41,00,42,00,00,00,\\\r\n"
    "    00,00\r\n"
    "\"DestPhoneNumber\"=hex:2b,00,31,00,00\r\n"
    ";  a comment between values\r\n"
    "\"Spaced\" = dword:00000010\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kalvora\\Sub]\r\n"
    "@=\"default\"\r\n"
    "\r\n";

// The same text is tried with both kinds of line end, because the document has to remember which
// one it was read with.
TEST(RegFormat, UnchangedDocumentIsWrittenBackByteForByte) {
    EXPECT_EQ(Serialize(MustParse(kRichFile)), kRichFile);
    std::string lf = kRichFile;
    // Removes one CR per pass and searches again from the start until none is left.
    for (std::size_t p; (p = lf.find('\r')) != std::string::npos;)
        lf.erase(p, 1);
    EXPECT_EQ(Serialize(MustParse(lf)), lf);
}

TEST(RegFormat, StrayCarriageReturnsAreKeptAndReadAsSpace) {
    // An LF file with a CR LF line and a CR before a CR LF: the CRs are part of those lines.
    const std::string lf = Doc(kKeyLine + "\"A\"=hex:01,02\r\n\"B\"=\"x\"\r\r\n;\r\n");
    Document doc = MustParse(lf);
    // The flag holds for the whole document: here it stays false although three lines end in CR
    // LF, and their CRs are kept as part of the line text.
    EXPECT_FALSE(doc.crlf);
    EXPECT_EQ(Hex(FindValue(doc, kKalvora, u"A")->data), "01 02");
    EXPECT_EQ(Hex(FindValue(doc, kKalvora, u"B")->data), "78 00 00 00");
    EXPECT_EQ(Serialize(doc), lf);
    // In a CR LF file each line loses one CR; one more stays with the line.
    const std::string crlf =
        "Windows Registry Editor Version 5.00\r\n"
        "[HKEY_CURRENT_USER\\Software\\Kalvora]\r\n\"B\"=\"x\"\r\r\n\"C\"=hex:03\n";
    Document second = MustParse(crlf);
    EXPECT_TRUE(second.crlf);
    EXPECT_EQ(Hex(FindValue(second, kKalvora, u"B")->data), "78 00 00 00");
    // The last line came in with a bare LF and goes out with CR LF like the others, so this output
    // differs from the input by one byte.
    const std::string once = Serialize(second);
    EXPECT_EQ(once,
              "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\\Kalvora]\r\n"
              "\"B\"=\"x\"\r\r\n\"C\"=hex:03\r\n");
    // After that first write the text is stable: reading and writing it again changes nothing.
    EXPECT_EQ(Serialize(MustParse(once)), once);
}

// The key path and value name are given in another case on purpose: both are matched without
// regard to case, and the line keeps the spelling already in the file. Comments, odd spacing, the
// continued value and the other root come out as they were.
TEST(RegFormat, SettingAValueRewritesOnlyItsLine) {
    Document doc = MustParse(kRichFile);
    SetValue(doc, {u"SOFTWARE", u"kalvora"}, u"destphonenumber", 3, {0x2b, 0, 0x31, 0, 0x32, 0, 0});
    std::string expected = kRichFile;
    const std::string old = "\"DestPhoneNumber\"=hex:2b,00,31,00,00";
    expected.replace(expected.find(old), old.size(), "\"DestPhoneNumber\"=hex:2b,00,31,00,32,00,00");
    EXPECT_EQ(Serialize(doc), expected);
}

// An import works from top to bottom, so a value set again has to stand below its "Gone"=- line or
// it would be removed once more. New values therefore go after the last entry of their section but
// before the blank line that ends it. A key that does not exist yet gets a section at the end of
// the file.
TEST(RegFormat, NewValuesAndKeysGoWhereAnImportFindsThem) {
    Document doc = MustParse(kRichFile);
    SetValue(doc, kKalvora, u"New", 4, {1, 0, 0, 0});
    SetValue(doc, kKalvora, u"Gone", 1, {0x61, 0, 0, 0});  // a removed value comes back after its removal
    SetValue(doc, {u"Software", u"Fresh"}, u"F", 3, {0xff});
    std::string out = Serialize(doc);
    EXPECT_NE(out.find("\"Gone\"=-\r\n\"New\"=dword:00000001\r\n\"Gone\"=\"a\"\r\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\r\n[HKEY_CURRENT_USER\\Software\\Fresh]\r\n\"F\"=hex:ff\r\n\r\n")) << out;

    // Reading the output again shows that the order works for a reader as well, and that the
    // untouched multi-line value still has its eight bytes.
    Document again = MustParse(out);
    EXPECT_EQ(Hex(FindValue(again, kKalvora, u"New")->data), "01 00 00 00");
    EXPECT_EQ(Hex(FindValue(again, kKalvora, u"Gone")->data), "61 00 00 00");
    EXPECT_EQ(Hex(FindValue(again, {u"Software", u"Fresh"}, u"F")->data), "ff");
    EXPECT_EQ(Hex(FindValue(again, kKalvora, u"Unknown")->data), "41 00 42 00 00 00 00 00");
}

// The document is read as the result of applying its lines in order, so a later removal hides what
// stood above it. Old is first created with a value and then removed, which leaves neither the key
// nor the value.
TEST(RegFormat, LookupFollowsImportSemantics) {
    Document doc =
        MustParse(Doc("[HKEY_CURRENT_USER\\Software\\Kalvora]\n\"A\"=hex:01\n\"R\"=hex:01\n\"R\"=-\n\n"
                      "[HKEY_CURRENT_USER\\Software\\Old]\n\"O\"=hex:01\n\n"
                      "[-HKEY_CURRENT_USER\\Software\\Old]\n\n"
                      "[HKEY_CURRENT_USER\\Software\\Deep\\Er]\n\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Kalvora]\n\"M\"=hex:01\n\n"
                      "[HKEY_CURRENT_USER\\\xD0\xBF\xC3\xA9]\n\"\xC3\xA9\"=hex:07\n"));
    EXPECT_NE(FindValue(doc, kKalvora, u"a"), nullptr);
    EXPECT_EQ(FindValue(doc, kKalvora, u"R"), nullptr) << "removed by \"R\"=-";
    EXPECT_EQ(FindValue(doc, {u"Software", u"Old"}, u"O"), nullptr) << "removed with its key";
    EXPECT_FALSE(KeyExists(doc, {u"Software", u"Old"}));
    EXPECT_TRUE(KeyExists(doc, {u"software", u"deep"})) << "a sub-key's section implies its parent";
    EXPECT_EQ(FindValue(doc, kKalvora, u"M"), nullptr) << "other roots are never looked at";
    // The file has a lower-case Cyrillic letter with an accented e, and the lookup uses their
    // capitals.
    EXPECT_NE(FindValue(doc, {u"\u041f\u00c9"}, u"\u00c9"), nullptr) << "case folds beyond ASCII";
    // The removed key counts as new when added; the second call finds it, despite the different
    // case, and returns false.
    EXPECT_TRUE(AddKey(doc, {u"Software", u"Old"}));
    EXPECT_FALSE(AddKey(doc, {u"SOFTWARE", u"OLD"}));
}

// Each case expects exactly one line; lists long enough to need several have a test of their own.
struct FormatCase {
    const char* name;
    std::u16string valueName;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    std::string line;
};
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class ValueFormatting : public ::testing::TestWithParam<FormatCase> {};

// Comparing the text alone could miss a line the parser reads differently, so the line is also
// parsed and its type and bytes compared with the input.
TEST_P(ValueFormatting, WritesTheLineAndReadsBack) {
    const FormatCase& c = GetParam();
    std::vector<std::string> lines = FormatValue(c.valueName, c.type, c.data);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
    Document doc = MustParse(Doc("[HKEY_CURRENT_USER\\Software\\Kalvora]\n" + lines[0] + "\n"));
    const Item* item = FindValue(doc, kKalvora, c.valueName);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->type, c.type);
    EXPECT_EQ(item->data, c.data);
}

// The readable forms are used only where they can hold the bytes exactly. A string needs its
// terminator and no line break; otherwise it is written as hex(1). A dword needs exactly four
// bytes: 10 00 00 80 becomes 80000010, while three bytes become hex(4). Type 3 is plain hex, and
// an empty name is written as @.
INSTANTIATE_TEST_SUITE_P(
    RegFormat, ValueFormatting,
    ::testing::Values(FormatCase{"Number",
                                 u"DestPhoneNumber",
                                 3,
                                 {0x2b, 0, 0x31, 0, 0x32, 0, 0},
                                 "\"DestPhoneNumber\"=hex:2b,00,31,00,32,00,00"},
                      FormatCase{"EmptyNumber", u"DestPhoneNumber", 3, {0}, "\"DestPhoneNumber\"=hex:00"},
                      FormatCase{"NoBytes", u"N", 3, {}, "\"N\"=hex:"},
                      FormatCase{"String", u"S", 1, {'a', 0, '"', 0, '\\', 0, 0, 0}, "\"S\"=\"a\\\"\\\\\""},
                      FormatCase{"StringWithoutTerminator", u"S", 1, {'a', 0}, "\"S\"=hex(1):61,00"},
                      FormatCase{
                          "StringWithLineBreak", u"S", 1, {'a', 0, '\n', 0, 0, 0}, "\"S\"=hex(1):61,00,0a,00,00,00"},
                      FormatCase{"Dword", u"D", 4, {0x10, 0, 0, 0x80}, "\"D\"=dword:80000010"},
                      FormatCase{"ShortDword", u"D", 4, {1, 2, 3}, "\"D\"=hex(4):01,02,03"},
                      FormatCase{"OtherType", u"Q", 11, {1}, "\"Q\"=hex(b):01"},
                      FormatCase{"Default", u"", 1, {'x', 0, 0, 0}, "@=\"x\""},
                      FormatCase{"QuotedName", u"a\"b", 3, {1}, "\"a\\\"b\"=hex:01"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegFormat, LongHexListsAreContinuedWithinEightyColumns) {
    std::vector<std::uint8_t> data(300);
    // The cast wraps after 255, so the last 44 bytes repeat 0 to 43.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    std::vector<std::string> lines = FormatValue(u"DestPhoneNumber", 3, data);
    ASSERT_GT(lines.size(), 3u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 80u) << lines[i];
        // Both sides are true or false together: every line but the last ends in a comma and a
        // backslash, and the last one must not, or the reader would expect more.
        EXPECT_EQ(lines[i].ends_with(",\\"), i + 1 < lines.size()) << lines[i];
        if (i > 0) {
            EXPECT_TRUE(lines[i].starts_with("  ")) << lines[i];
        }
    }
    std::string body = "[HKEY_CURRENT_USER\\Software\\Kalvora]\n";
    for (const std::string& l : lines)
        body += l + "\n";
    EXPECT_EQ(FindValue(MustParse(Doc(body)), kKalvora, u"DestPhoneNumber")->data, data);
}

// Only the two names of the encoding and the bytes around the text differ from a UTF-8 file;
// lookups give the same data, and an edit must not switch the file to UTF-8.
TEST(RegFormat, Utf16FileIsReadAndWrittenBackAsUtf16) {
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Kalvora]\r\n"
        u"\"DestPhoneNumber\"=hex:2b,00,31,00,32,00,00\r\n"
        u"\"Name\"=\"J\u00fcrgen \u20ac\"\r\n\r\n";
    const std::string bytes = kalvora::testing::Utf16LeFile(text);
    Document doc = MustParse(bytes);
    EXPECT_EQ(doc.encoding, Encoding::Utf16LeBom);
    EXPECT_EQ(Hex(FindValue(doc, kKalvora, u"DestPhoneNumber")->data), "2b 00 31 00 32 00 00");
    EXPECT_EQ(Hex(FindValue(doc, kKalvora, u"Name")->data), "4a 00 fc 00 72 00 67 00 65 00 6e 00 20 00 ac 20 00 00");
    EXPECT_EQ(Serialize(doc), bytes);

    SetValue(doc, kKalvora, u"DestPhoneNumber", 3, {0});
    std::u16string changed = text;
    // The 20 is the length of the seven old hex pairs with their six commas.
    changed.replace(changed.find(u"2b,00,31,00,32,00,00"), 20, u"00");
    EXPECT_EQ(Serialize(doc), kalvora::testing::Utf16LeFile(changed));
}

TEST(RegFormat, Utf8ByteOrderMarkIsKept) {
    const std::string bytes = "\xEF\xBB\xBF" + Doc(kKeyLine + "\"A\"=hex:01\n");
    Document doc = MustParse(bytes);
    EXPECT_EQ(doc.encoding, Encoding::Utf8Bom);
    EXPECT_EQ(Serialize(doc), bytes);
}

// A default Document has no lines, yet writing it gives the version line first. Sections are each
// followed by a blank line, and a value added later goes above that line. SetValue creates the key
// Other by itself, without an AddKey before it.
TEST(RegFormat, NewDocumentGetsVersionLineAndBlankSeparatedSections) {
    Document doc;
    EXPECT_TRUE(AddKey(doc, kKalvora));
    EXPECT_EQ(Serialize(doc), "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kalvora]\n\n");
    SetValue(doc, kKalvora, u"DestPhoneNumber", 3, {0x2b, 0, 0});
    SetValue(doc, {u"Software", u"Other"}, u"X", 3, {1});
    EXPECT_EQ(Serialize(doc),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Kalvora]\n\"DestPhoneNumber\"=hex:2b,00,00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Other]\n\"X\"=hex:01\n\n");
}

}  // namespace
}  // namespace kalvora::registry

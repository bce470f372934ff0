// The destination number's stored form, read and written through the real registry file.
#include "src/settings/dest_number.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/api/registry.h"
#include "host/registry/reg_format.h"
#include "host/registry/registry.h"
#include "tests/host/registry/reg_test_support.h"

namespace {

using kalvora::testing::Hex;
using kalvora::testing::ReadFileBytes;
using kalvora::testing::WriteFileBytes;

// The text of a registry file up to and including the key line. Tests add value lines and then the
// blank line that ends the key.
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kalvora]\n";

class DestNumber : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is inside the test's own temporary directory, and no file is written here, so a
        // test starts without a stored key unless it writes one.
        file_ = dir_ / "kalvora/registry.reg";
        kalvora::registry::UseFile(file_);
    }

    // The stored value's bytes as the file holds them, or "missing".
    std::string Stored() const {
        // Parses the file itself instead of asking the registry functions, so the check covers
        // what really reached the disk.
        kalvora::registry::ParseOutcome parsed = kalvora::registry::Parse(ReadFileBytes(file_));
        if (!parsed.document) return "damaged";
        const kalvora::registry::Item* item =
            kalvora::registry::FindValue(*parsed.document, {u"Software", u"Kalvora"}, u"DestPhoneNumber");
        if (!item) return "missing";
        EXPECT_EQ(item->type, static_cast<std::uint32_t>(REG_BINARY));
        return Hex(item->data);
    }

    std::u16string Read(DWORD size) const {
        // One character more than the number may use serves as a guard and must still be zero
        // after the read. Clearing the buffer also means that a read which stores nothing comes
        // back as an empty string. The size passed on counts bytes, not characters.
        WCHAR buffer[DEST_NUMBER_CHARS + 1];
        std::memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(ReadDestNumber(buffer, size), 0);
        EXPECT_EQ(buffer[DEST_NUMBER_CHARS], 0) << "the read stays within its size";
        return buffer;
    }

    kalvora::testing::TempDir dir_;
    std::string file_;
};

struct StoredCase {
    const char* name;
    std::u16string number;
    std::string bytes;
};
void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.name;
}

class DestNumberStored : public DestNumber, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(DestNumberStored, IsTwoBytesPerCharacterAndOneZero) {
    const StoredCase& c = GetParam();
    EXPECT_EQ(WriteDestNumber(u"DestPhoneNumber", c.number.c_str()), 0);
    EXPECT_EQ(Stored(), c.bytes);
    EXPECT_EQ(Read(510), c.number);
    // The stored form takes two bytes per character plus a single zero byte, so +12 needs 7 bytes
    // and the empty number needs 1.
    EXPECT_EQ(Read(2 * static_cast<DWORD>(c.number.size()) + 1), c.number) << "the smallest size that holds it";
}

// Repeats the pair n times with single spaces between. Forty-nine times "37 00" makes 98 bytes,
// and the caller adds the last zero byte.
std::string RepeatedHex(const char* pair, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += std::string(i ? " " : "") + pair;
    return out;
}

// Characters are stored low byte first, so U+20AC becomes ac 20. The text is kept as given,
// including letters and spaces that no phone number has.
INSTANTIATE_TEST_SUITE_P(
    DestNumber, DestNumberStored,
    ::testing::Values(StoredCase{"PlusTwelve", u"+12", "2b 00 31 00 32 00 00"}, StoredCase{"Empty", u"", "00"},
                      StoredCase{"FortyNineDigits", std::u16string(49, u'7'), RepeatedHex("37 00", 49) + " 00"},
                      StoredCase{"NotValidated", u"a #*", "61 00 20 00 23 00 2a 00 00"},
                      StoredCase{"BeyondAscii", u"\u00fc\u20ac", "fc 00 ac 20 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a read yields for values other than this system's own writes, and for the sizes the
// callers use (510 for the time update, 255 for the settings dialog).
struct ReadCase {
    const char* name;
    std::string valueLine;  // empty: no value
    DWORD size;
    std::u16string number;
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class DestNumberRead : public DestNumber, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(DestNumberRead, GivesTheNumberOrEmpty) {
    const ReadCase& c = GetParam();
    // An empty value line leaves a key without values, not a file without the key.
    WriteFileBytes(file_, kHeader + c.valueLine + (c.valueLine.empty() ? "" : "\n") + "\n");
    EXPECT_EQ(Read(c.size), c.number);
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += (out.empty() ? "" : "\n") + l;
    return out;
}

// Builds the value line in the stored form, low byte first. Without withZero the data ends right
// after the last character, which the normal write does not produce.
std::string Binary(const std::u16string& number, bool withZero) {
    std::vector<std::uint8_t> data;
    for (char16_t ch : number)
        data.insert(data.end(), {static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(ch >> 8)});
    if (withZero) data.push_back(0);
    return Joined(kalvora::registry::FormatValue(u"DestPhoneNumber", REG_BINARY, data));
}

// The limits follow from two bytes per character plus one. For 255 bytes, 127 characters take
// exactly 255, while 128 need 257 and read as empty. For 510 bytes, 254 characters take 509, while
// 255 need 511. Without the zero byte, 255 characters fill all 510 bytes but leave no terminator,
// so that also reads as empty; 254 characters and a full zero character fill it too and are
// accepted.
INSTANTIATE_TEST_SUITE_P(
    DestNumber, DestNumberRead,
    ::testing::Values(
        ReadCase{"NoValue", "", 510, u""}, ReadCase{"StringTypedValue", "\"DestPhoneNumber\"=\"+12\"", 510, u"+12"},
        ReadCase{"StringTypedValueInTheDialog", "\"DestPhoneNumber\"=\"+4915\"", 255, u"+4915"},
        ReadCase{"OtherSpellingOfTheName", "\"destphonenumber\"=hex:2b,00,39,00,00", 510, u"+9"},
        ReadCase{"DialogReadsUpTo127Characters", Binary(std::u16string(127, u'5'), true), 255,
                 std::u16string(127, u'5')},
        ReadCase{"DialogReadOf128CharactersIsEmpty", Binary(std::u16string(128, u'5'), true), 255, u""},
        ReadCase{"TimeUpdateReadsUpTo254Characters", Binary(std::u16string(254, u'6'), true), 510,
                 std::u16string(254, u'6')},
        ReadCase{"TimeUpdateReadOf255CharactersIsEmpty", Binary(std::u16string(255, u'6'), true), 510, u""},
        ReadCase{"FullBufferWithoutTerminatorIsEmpty", Binary(std::u16string(255, u'6'), false), 510, u""},
        ReadCase{"FullBufferEndingInZeroCharacter", Binary(std::u16string(254, u'6') + std::u16string(1, u'\0'), false),
                 510, std::u16string(254, u'6')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DestNumber, ReadOfAMissingKeyCreatesItEmpty) {
    EXPECT_EQ(Read(510), u"");
    // Reading is not free of side effects: it creates the key, and the file then holds the header
    // and no value.
    EXPECT_EQ(ReadFileBytes(file_), kHeader + "\n");
}

TEST_F(DestNumber, WriteReplacesAndKeepsOtherValues) {
    // The old value stands after another one, so the result shows that the new data takes its
    // place in the same position and that the neighbour is unchanged.
    WriteFileBytes(file_, kHeader + "\"Other\"=dword:00000001\n\"DestPhoneNumber\"=hex:31,00,00\n\n");
    WriteDestNumber(u"DestPhoneNumber", u"+12");
    EXPECT_EQ(ReadFileBytes(file_),
              kHeader + "\"Other\"=dword:00000001\n\"DestPhoneNumber\"=hex:2b,00,31,00,32,00,00\n\n");
}

TEST_F(DestNumber, KeyThatCannotBeCreatedLeavesBufferAndStoresNothing) {
    // A plain file stands where the registry file's directory would have to be, so the registry
    // file cannot be created.
    WriteFileBytes(dir_ / "blocker", "in the way");
    kalvora::registry::UseFile(dir_ / "blocker/registry.reg");
    EXPECT_EQ(Read(510), u"");
    // The result is 0 even though nothing was stored, so a caller cannot tell from it whether the
    // number was saved.
    EXPECT_EQ(WriteDestNumber(u"DestPhoneNumber", u"+12"), 0);
    EXPECT_EQ(ReadFileBytes(dir_ / "blocker"), "in the way");
}

}  // namespace

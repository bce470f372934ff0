// The settings dialog through the whole program: `kalvora --ui headless --command 40022` with a
// script of keys, and the registry file on disk afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "host/registry/reg_format.h"
#include "host/registry/registry.h"
#include "src/settings/dest_number.h"
#include "tests/host/registry/reg_test_support.h"
#include "tests/support/require.h"

namespace {

using kalvora::testing::Hex;
using kalvora::testing::ReadFileBytes;
using kalvora::testing::WriteFileBytes;

// The tests here play a key script into the built program as a separate process and then judge it
// by the registry file it leaves on disk. SetUp chooses one path under the program's directory and
// points this process's registry at it too, so WriteDestNumber can seed a value that the program
// then finds. The order matters: seed, then Run, then Stored or a raw read of the file. The
// parameterised suite covers what each way of leaving the dialog stores, and the two single tests
// check the file's text and the screen.
class SettingsDialog : public ::testing::Test {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(::access(program_.exe().c_str(), X_OK) == 0, "the kalvora executable is not built");
        registry_ = program_.dir() / "config/kalvora/registry.reg";
        // Has to be the path that Run passes as --registry; otherwise a number seeded by the test
        // would land in another file than the one the program opens.
        kalvora::registry::UseFile(registry_);
    }

    // The settings command (40022) with `script` on standard input.
    kalvora::testing::ProcessResult Run(const std::string& script) {
        return program_.Headless({"--registry", registry_, "--command", "40022", "--script", "-"}, script);
    }

    // The stored value's bytes, "missing" without a value, "no key" without the key.
    std::string Stored() const {
        kalvora::registry::ParseOutcome parsed = kalvora::registry::Parse(ReadFileBytes(registry_));
        // A distinct word for each failure keeps the empty document from being dereferenced and
        // shows in the failed comparison what went wrong.
        if (!parsed.document) return "damaged";
        const kalvora::registry::KeyPath key = {u"Software", u"Kalvora"};
        // The key is tested apart from the value, so "missing" proves that the key exists; the
        // case that only opens and cancels relies on this.
        if (!kalvora::registry::KeyExists(*parsed.document, key)) return "no key";
        const kalvora::registry::Item* item = kalvora::registry::FindValue(*parsed.document, key, u"DestPhoneNumber");
        return item ? Hex(item->data) : "missing";
    }

    kalvora::testing::Kalvora program_;
    std::string registry_;
};

// Builds the expected bytes: every character as two bytes, low byte first, then a single zero
// byte. "+12" gives 2b 00 31 00 32 00 00, and n characters give 2n + 1 bytes.
std::string NumberHex(const std::string& ascii) {
    std::vector<std::uint8_t> data;
    for (char c : ascii)
        data.insert(data.end(), {static_cast<std::uint8_t>(c), 0});
    data.push_back(0);
    return Hex(data);
}

struct DialogCase {
    const char* name;
    // nullopt skips the write altogether, which differs from storing an empty number.
    std::optional<std::u16string> before;  // stored before the run
    std::string script;
    // Either hex in the form Hex prints or one of the words Stored returns.
    std::string stored;  // the value's bytes afterwards
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsDialogRun : public SettingsDialog, public ::testing::WithParamInterface<DialogCase> {};

// The dialog starts with no control focused: Down focuses the edit box (selecting its text).
TEST_P(SettingsDialogRun, StoresWhatOkConfirms) {
    const DialogCase& c = GetParam();
    // Written before the process starts, since the dialog loads the number when it opens.
    if (c.before) WriteDestNumber(u"DestPhoneNumber", c.before->c_str());
    kalvora::testing::ProcessResult run = Run(c.script);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Stored(), c.stored) << run.out << run.err;
}

const std::string kSixty = "123456789012345678901234567890123456789012345678901234567890";
const std::u16string kFortyNine = u"1234567890123456789012345678901234567890123456789";

// In these scripts F1 is OK and F2 is Cancel. Down selects the stored text, so one Back empties
// "+12", while after typing "+123" the caret stands at the end and Back removes only the 3. The
// case that presses F1 without Down stores the loaded text unedited. The names become test name
// suffixes, so they must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    SettingsDialog, SettingsDialogRun,
    ::testing::Values(
        DialogCase{"TypedNumber", std::nullopt, "key DOWN\ntype +12\nkey F1\n", "2b 00 31 00 32 00 00"},
        DialogCase{"BackDeletesBeforeTheCaret", std::nullopt, "key DOWN\ntype +123\nkey BACK\nkey F1\n",
                   "2b 00 31 00 32 00 00"},
        DialogCase{"SixtyCharactersStoreFortyNine", std::nullopt, "key DOWN\ntype " + kSixty + "\nkey F1\n",
                   NumberHex(kSixty.substr(0, 49))},
        DialogCase{"NothingValidated", std::nullopt, "key DOWN\ntype a#*b\nkey F1\n", NumberHex("a#*b")},
        DialogCase{"EmptyEditStoresOneZeroByte", u"+12", "key DOWN\nkey BACK\nkey F1\n", "00"},
        DialogCase{"TypingReplacesTheSelectedNumber", u"+12", "key DOWN\ntype +34\nkey F1\n", "2b 00 33 00 34 00 00"},
        DialogCase{"CancelLeavesTheValue", u"+12", "key DOWN\ntype 999\nkey F2\n", "2b 00 31 00 32 00 00"},
        DialogCase{"CloseLeavesTheValue", u"+12", "key DOWN\ntype 999\nclose\n", "2b 00 31 00 32 00 00"},
        DialogCase{"FortyNineCharactersShownWhole", kFortyNine, "key F1\n",
                   NumberHex("1234567890123456789012345678901234567890123456789")},
        DialogCase{"NoStoredValueOpensEmptyAndCreatesTheKey", std::nullopt, "key F2\n", "missing"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsDialog, StoredNumberIsOnDiskAsABinaryLine) {
    kalvora::testing::ProcessResult run = Run("key DOWN\ntype +12\nkey F1\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Searches the raw text because Stored parses the file and would hide its layout. The line
    // breaks at both ends of the pattern rule out extra bytes after the last 00.
    EXPECT_NE(ReadFileBytes(registry_).find("\n\"DestPhoneNumber\"=hex:2b,00,31,00,32,00,00\n"), std::string::npos)
        << ReadFileBytes(registry_);
}

TEST_F(SettingsDialog, BackKeyEditsAndTheDialogStaysOpen) {
    kalvora::testing::ProcessResult run = Run("key DOWN\ntype +123\nkey BACK\nscreen\nkey F1\nscreen\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string during = kalvora::testing::ScreenDump(run.out, 0);
    const std::string after = kalvora::testing::ScreenDump(run.out, 1);
    // An empty dump would satisfy the checks below that expect text to be absent, so both dumps
    // must have content first.
    ASSERT_FALSE(during.empty()) << run.out;
    ASSERT_FALSE(after.empty()) << run.out;
    EXPECT_NE(during.find("Phone number"), std::string::npos) << "the dialog is still open after Back:\n" << during;
    EXPECT_NE(during.find("+12"), std::string::npos) << during;
    // Needed beside the check above: "+12" is also found inside "+123", so that one alone would
    // pass if Back had done nothing.
    EXPECT_EQ(during.find("+123"), std::string::npos) << "Back deleted the 3:\n" << during;
    EXPECT_EQ(after.find("Phone number"), std::string::npos) << "OK closed the dialog:\n" << after;
    EXPECT_EQ(Stored(), "2b 00 31 00 32 00 00");
}

}  // namespace

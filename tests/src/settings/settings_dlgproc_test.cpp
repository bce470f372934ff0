// SettingsDlgProc as a real modal dialog (template 114) with scripted keys, over the real
// registry file.
#include <gtest/gtest.h>

#include "host/registry/reg_format.h"
#include "host/registry/registry.h"
#include "host/ui/ui.h"
#include "resources/resource.h"
#include "src/settings/dest_number.h"
#include "src/shell/commands.h"
#include "src/shell/input_dialog.h"
#include "tests/host/registry/reg_test_support.h"
#include "tests/support/program.h"

namespace {

using kalvora::screen::Key;
using kalvora::testing::Hex;
using kalvora::testing::ReadFileBytes;
using kalvora::testing::ScriptedPresenter;

// These tests run the dialog procedure inside the test process and compare the registry file
// afterwards. Keys are queued on the scripted presenter, RunDialog blocks until the dialog ends,
// and an onRead callback looks at the open dialog whenever the loop waits for input. Both the
// queue and the callback must therefore be in place before RunDialog is called. Window state is
// global, so the fixture resets it around every test, and each test gets its own registry file in
// a temporary directory.
class SettingsDlgProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry_ = dir_ / "registry.reg";
        kalvora::registry::UseFile(registry_);
        kalvora::ui::Reset();
        kalvora::ui::Attach(&presenter_);
    }
    // Runs before the fixture's members are destroyed, so the window system is reset while the
    // attached presenter still exists.
    void TearDown() override { kalvora::ui::Reset(); }

    // Parses the file afresh on each call, so the result is what reached the disk. It returns the
    // bytes as hex, or a word telling whether the document, the key or the value was absent.
    std::string Stored() const {
        kalvora::registry::ParseOutcome parsed = kalvora::registry::Parse(ReadFileBytes(registry_));
        if (!parsed.document) return "damaged";
        const kalvora::registry::KeyPath key = {u"Software", u"Kalvora"};
        if (!kalvora::registry::KeyExists(*parsed.document, key)) return "no key";
        const kalvora::registry::Item* item = kalvora::registry::FindValue(*parsed.document, key, u"DestPhoneNumber");
        return item ? Hex(item->data) : "missing";
    }

    kalvora::testing::TempDir dir_;
    std::string registry_;
    ScriptedPresenter presenter_;
};

// Expected bytes for a UTF-16 number: both bytes of each unit, low byte first, closed by one zero
// byte rather than two.
std::string NumberHex(const std::u16string& number) {
    std::vector<std::uint8_t> data;
    for (char16_t c : number)
        data.insert(data.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
    data.push_back(0);
    return Hex(data);
}

TEST_F(SettingsDlgProcTest, OkStoresAtMostFortyNineCharacters) {
    const std::u16string sixty = u"123456789012345678901234567890123456789012345678901234567890";
    // No control has the focus when the dialog opens, so without Down the typed digits would reach
    // nothing.
    presenter_.Key(Key::Down);
    presenter_.Type(sixty);
    presenter_.Key(Key::SoftLeft);
    EXPECT_EQ(RunDialog(IDD_SETTINGS, SettingsDlgProc), 1);
    EXPECT_EQ(Stored(), NumberHex(sixty.substr(0, 49)));
    // Hex prints two digits per byte with a space between bytes, so 49 * 2 + 1 = 99 bytes take 99
    // * 3 - 1 = 296 characters. This holds the length even if NumberHex were wrong.
    EXPECT_EQ(Stored().size(), 99u * 3 - 1) << "99 bytes";
}

TEST_F(SettingsDlgProcTest, OpeningShowsTheStoredNumberWhole) {
    const std::u16string fortyNine = u"+123456789012345678901234567890123456789012345678";
    ASSERT_EQ(fortyNine.size(), 49u);
    WriteDestNumber(u"DestPhoneNumber", fortyNine.c_str());
    std::u16string shown;
    presenter_.onRead = [&] {
        // Keeps the first non-empty text, so a later wait cannot replace what the dialog showed on
        // opening.
        if (shown.empty()) shown = kalvora::ui::EditTextOf(GetDlgItem(GetForegroundWindow(), IDC_SETTINGS_NUMBER));
    };
    // OK without an edit writes the loaded text back, so the stored bytes below also prove the
    // round trip.
    presenter_.Key(Key::SoftLeft);
    RunDialog(IDD_SETTINGS, SettingsDlgProc);
    EXPECT_EQ(shown, fortyNine);
    EXPECT_EQ(Stored(), NumberHex(fortyNine));
}

TEST_F(SettingsDlgProcTest, NumberTooLongForTheOpeningReadShowsEmptyAndStaysStored) {
    const std::u16string long128(128, u'8');  // 257 bytes: more than the opening's 255
    WriteDestNumber(u"DestPhoneNumber", long128.c_str());
    // A marker is needed because the expected text is itself empty; it tells "shown empty" apart
    // from "callback never ran".
    std::u16string shown = u"(not seen)";
    presenter_.onRead = [&] {
        if (shown == u"(not seen)")
            shown = kalvora::ui::EditTextOf(GetDlgItem(GetForegroundWindow(), IDC_SETTINGS_NUMBER));
    };
    // Cancel, because OK would store the empty edit box over the long number.
    presenter_.Key(Key::SoftRight);
    RunDialog(IDD_SETTINGS, SettingsDlgProc);
    EXPECT_EQ(shown, u"");
    EXPECT_EQ(Stored(), NumberHex(long128)) << "Cancel keeps it";
}

TEST_F(SettingsDlgProcTest, CancelCloseAndBackLeaveTheValue) {
    struct Case {
        const char* name;
        std::vector<kalvora::screen::Input> keys;
    };
    const Case cases[] = {
        {"Cancel",
         {kalvora::screen::MakeKey(Key::Down), kalvora::screen::MakeKey(Key::Char, U'9'),
          kalvora::screen::MakeKey(Key::SoftRight)}},
        {"Close",
         {kalvora::screen::MakeKey(Key::Down), kalvora::screen::MakeKey(Key::Char, U'9'),
          kalvora::screen::MakeInput(kalvora::screen::Input::Kind::Close)}},
        {"BackOnly",
         {kalvora::screen::MakeKey(Key::Down), kalvora::screen::MakeKey(Key::Back),
          kalvora::screen::MakeKey(Key::Back)}},  // then the end of input closes it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored again for every case, so a change made by one case cannot carry over into the
        // next.
        WriteDestNumber(u"DestPhoneNumber", u"+12");
        // Replaces the whole queue, dropping any input the previous case left unread.
        presenter_.inputs.assign(c.keys.begin(), c.keys.end());
        EXPECT_EQ(RunDialog(IDD_SETTINGS, SettingsDlgProc), 1);
        EXPECT_EQ(Stored(), "2b 00 31 00 32 00 00");
    }
}

TEST_F(SettingsDlgProcTest, BackDeletesBeforeTheCaretAndTheDialogStaysOpen) {
    std::vector<std::u16string> seen;
    presenter_.onRead = [&] {
        HWND edit = GetDlgItem(GetForegroundWindow(), IDC_SETTINGS_NUMBER);
        // A closed dialog has no edit box to find; the marker keeps that apart from an empty box.
        seen.push_back(edit ? kalvora::ui::EditTextOf(edit) : u"(closed)");
    };
    presenter_.Key(Key::Down);
    presenter_.Type(u"+123");
    presenter_.Key(Key::Back);
    presenter_.Key(Key::SoftLeft);
    RunDialog(IDD_SETTINGS, SettingsDlgProc);
    // Guards the two indexes below. One text is recorded before each input is taken: seen[0]
    // before Down, seen[1] after it, seen[2] to seen[5] after the four characters, and seen[6]
    // after Back. The seven inputs thus give at least seven entries.
    ASSERT_GE(seen.size(), 7u);
    EXPECT_EQ(seen[5], u"+123");
    EXPECT_EQ(seen[6], u"+12") << "after Back the dialog is open and the 3 is gone";
    EXPECT_EQ(Stored(), "2b 00 31 00 32 00 00");
}

TEST_F(SettingsDlgProcTest, NoStoredValueOpensEmptyAndCreatesTheKey) {
    std::u16string shown = u"(not seen)";
    presenter_.onRead = [&] {
        if (shown == u"(not seen)")
            shown = kalvora::ui::EditTextOf(GetDlgItem(GetForegroundWindow(), IDC_SETTINGS_NUMBER));
    };
    presenter_.Key(Key::SoftRight);
    RunDialog(IDD_SETTINGS, SettingsDlgProc);
    EXPECT_EQ(shown, u"");
    // "missing" and not "no key": opening the dialog creates the key even though it was cancelled.
    EXPECT_EQ(Stored(), "missing");
}

}  // namespace

// The program's embedded resources hold exactly the user interface the program is written for:
// templates, menus, soft-key bars, strings and the icon.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/api/shell.h"
#include "host/api/window.h"
#include "host/resources/resources.h"
#include "resources/resource.h"

namespace kalvora::resources {
namespace {

// The tests compare whole style words, so a stray or missing bit in any control's style fails, not
// only a missing flag.
constexpr uint32_t kChildVisible = WS_CHILD | WS_VISIBLE;
constexpr uint32_t kEditStyle = kChildVisible | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
// SS_LEFT has the value zero and adds no bit; it is written out to mark the contrast with the
// centred labels.
constexpr uint32_t kLabelStyle = kChildVisible | WS_GROUP | SS_LEFT;

// EXPECT_TRUE records the failure and goes on, so an absent dialog comes back as a default
// template. The caller then fails on its own comparisons instead of dereferencing an empty
// optional.
DialogTemplate Dialog(int id) {
    auto d = LoadDialogResource(ProgramModule(), id);
    EXPECT_TRUE(d.has_value()) << "dialog " << id;
    return d.value_or(DialogTemplate{});
}

// Keeps only the low byte of each UTF-16 unit, so it suits ASCII text only, which is what the
// dialogs and menus here hold. It exists so that a failed check prints readable text.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

TEST(EmbeddedResources, FileReadsWholeAndHoldsEveryResource) {
    // Parses the raw embedded bytes afresh, apart from the copy ProgramResources() has already
    // parsed. The two entry counts must then agree.
    ResFileRead read = ReadResFile(EmbeddedResFile());
    // The streamed operands are evaluated only when the assertion fails, so read.error is not
    // dereferenced after a good read.
    ASSERT_TRUE(read) << read.error->what << " at " << read.error->offset;
    EXPECT_EQ(read.entries.size(), ProgramResources().Entries().size());
    // The standard type numbers: 4 is a menu, 5 a dialog, 10 raw data (the soft-key bars) and 14
    // an icon group. A resource is found by type and name together, which is why IDR_MAIN_MENUBAR
    // can appear under both 4 and 10.
    const struct {
        uint16_t type, name;
    } expected[] = {{5, IDD_MAIN},         {5, IDD_PING},          {5, IDD_TRACE},          {5, IDD_ABOUT},
                    {5, IDD_PLACEHOLDER},  {5, IDD_SETTINGS},      {4, IDR_MAIN_MENUBAR},   {4, IDR_INPUT_MENUBAR},
                    {4, IDR_INFO_MENUBAR}, {10, IDR_MAIN_MENUBAR}, {10, IDR_INPUT_MENUBAR}, {10, IDR_INFO_MENUBAR},
                    {14, IDI_KALVORA}};
    for (auto [type, name] : expected) {
        EXPECT_NE(ProgramResources().Find(type, name), nullptr) << "type " << type << " name " << name;
    }
}

// Holds only what differs between the dialogs. What they share, such as the zero position and the
// absent menu and class, is asserted directly in the loop.
struct ExpectedHeader {
    int id;
    uint32_t style;
    int16_t cx, cy;
    uint16_t points;
    const char16_t* face;
    const char16_t* title;
    size_t items;
};

TEST(EmbeddedResources, DialogHeaders) {
    // Each style carries DS_SETFONT, because a template stores a point size and a face name only
    // when that bit is set. Dropping it from a dialog would also lose the font values expected
    // here.
    const ExpectedHeader cases[] = {
        {IDD_MAIN, WS_POPUP | DS_SETFONT, 202, 171, 7, u"Arial", u"", 1},
        {IDD_PING, WS_POPUP | WS_CAPTION | DS_CENTER | DS_SETFONT, 91, 65, 8, u"System", u"Ping utility", 4},
        {IDD_TRACE, WS_POPUP | WS_CAPTION | DS_CENTER | DS_SETFONT, 104, 78, 8, u"System", u"Traceroute", 5},
        {IDD_ABOUT, WS_POPUP | WS_BORDER | DS_CENTER | DS_SETFONT, 98, 87, 8, u"System", u"", 3},
        {IDD_PLACEHOLDER, WS_POPUP | WS_BORDER | DS_CENTER | DS_SETFONT, 98, 87, 8, u"System", u"", 1},
        {IDD_SETTINGS, WS_POPUP | WS_BORDER | DS_CENTER | DS_SETFONT, 92, 78, 8, u"System", u"", 2},
    };
    for (const auto& c : cases) {
        // Adds the dialog id to each failure message, since all the cases fail on the same source
        // lines.
        SCOPED_TRACE(c.id);
        DialogTemplate d = Dialog(c.id);
        EXPECT_EQ(d.style, c.style);
        EXPECT_EQ(d.exStyle, 0u);
        EXPECT_EQ(d.x, 0);
        EXPECT_EQ(d.y, 0);
        EXPECT_EQ(d.cx, c.cx);
        EXPECT_EQ(d.cy, c.cy);
        EXPECT_EQ(d.pointSize, c.points);
        EXPECT_EQ(d.faceName, c.face);
        EXPECT_EQ(d.title, c.title);
        // A template can name its menu and its window class either by text or by ordinal, so
        // absence takes two checks for each: empty text and ordinal 0.
        EXPECT_TRUE(d.menu.empty());
        EXPECT_EQ(d.menuOrdinal, 0);
        EXPECT_TRUE(d.className.empty());
        EXPECT_EQ(d.classOrdinal, 0);
        EXPECT_EQ(d.items.size(), c.items);
    }
}

// The atom is the number of a predefined window class such as kClassEdit. Controls with a class
// given by text do not fit this struct; ExpectItems requires className to be empty.
struct ExpectedItem {
    int id;
    uint16_t atom;
    uint32_t style;
    int16_t x, y, cx, cy;
    const char16_t* text;
};

// Compares items by position, so two swapped controls fail even if both are correct. An ASSERT
// here returns from this helper only, and a test that calls it several times still checks its
// other dialogs.
void ExpectItems(int dialog, const std::vector<ExpectedItem>& expected) {
    SCOPED_TRACE(dialog);
    DialogTemplate d = Dialog(dialog);
    // Must stay fatal: the loop indexes d.items by the expected count and would run past a shorter
    // list.
    ASSERT_EQ(d.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const DialogItem& item = d.items[i];
        const ExpectedItem& e = expected[i];
        EXPECT_EQ(item.id, e.id);
        EXPECT_EQ(item.classAtom, e.atom);
        EXPECT_TRUE(item.className.empty());
        // The default failure text shows styles in decimal; this adds the actual value in hex,
        // where the single bits can be read.
        EXPECT_EQ(item.style, e.style) << std::hex << item.style;
        EXPECT_EQ(item.exStyle, 0u);
        EXPECT_EQ(item.x, e.x);
        EXPECT_EQ(item.y, e.y);
        EXPECT_EQ(item.cx, e.cx);
        EXPECT_EQ(item.cy, e.cy);
        // Both sides are narrowed so that a mismatch prints as text rather than as a list of
        // UTF-16 units.
        EXPECT_EQ(Narrow(item.text), Narrow(e.text));
        EXPECT_EQ(item.textOrdinal, 0);
        EXPECT_TRUE(item.creationData.empty());
    }
}

TEST(EmbeddedResources, MainDialogLogControl) {
    ExpectItems(IDD_MAIN,
                {{IDC_LOG, kClassEdit,
                  kChildVisible | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY,
                  7, 0, 55, 46, u""}});
}

TEST(EmbeddedResources, InputDialogItemsInOrder) {
    // Item order is also the tab order, because the dialog manager follows the order of creation.
    // The labels lack WS_TABSTOP and are skipped, so here focus goes from the host field to the
    // TTL field.
    ExpectItems(IDD_PING, {{IDC_STATIC, kClassStatic, kLabelStyle, 6, 10, 18, 8, u"Host:"},
                           {IDC_STATIC, kClassStatic, kLabelStyle, 8, 26, 15, 8, u"TTL:"},
                           {IDC_PING_HOST, kClassEdit, kEditStyle, 27, 8, 53, 12, u""},
                           {IDC_PING_TTL, kClassEdit, kEditStyle, 27, 24, 53, 12, u""}});
    // The "Max hops:" label is stored after its edit control, although it sits to the left of it
    // on screen. Moving it in the template would look the same and still fail here.
    ExpectItems(IDD_TRACE, {{IDC_STATIC, kClassStatic, kLabelStyle, 20, 6, 18, 8, u"Host:"},
                            {IDC_TRACE_HOST, kClassEdit, kEditStyle, 40, 4, 47, 12, u""},
                            {IDC_TRACE_MAXHOPS, kClassEdit, kEditStyle, 40, 22, 47, 14, u""},
                            {IDC_STATIC, kClassStatic, kLabelStyle, 4, 24, 34, 8, u"Max hops:"},
                            {IDC_TRACE_RESOLVE, kClassButton, kChildVisible | WS_TABSTOP | BS_AUTOCHECKBOX, 6, 43, 64,
                             10, u"Resolve names"}});
    // A left-aligned static control wraps its text, which is why this label is 29 units high where
    // the one-line labels have 8.
    ExpectItems(IDD_SETTINGS, {{IDC_SETTINGS_NUMBER, kClassEdit, kEditStyle, 1, 30, 87, 14, u""},
                               {IDC_STATIC, kClassStatic, kLabelStyle, 1, 3, 87, 29,
                                u"Phone number(it is where message is sent when time is updated):"}});
}

TEST(EmbeddedResources, InformationDialogItems) {
    // SS_CENTER centres text across the control; the first row adds SS_CENTERIMAGE, which centres
    // it vertically as well.
    constexpr uint32_t kCentred = kChildVisible | WS_GROUP | SS_CENTER;
    ExpectItems(IDD_ABOUT, {{IDC_STATIC, kClassStatic, kCentred | SS_CENTERIMAGE, 4, 10, 89, 14, u"Kalvora"},
                            {IDC_STATIC, kClassStatic, kCentred, 4, 25, 89, 15, u"kalvora@example.org"},
                            {IDC_STATIC, kClassStatic, kCentred, 4, 49, 89, 11, u"kalvora.example.org"}});
    ExpectItems(IDD_PLACEHOLDER, {{IDC_STATIC, kClassStatic, kLabelStyle, 13, 41, 50, 8, u"jhjkhjkhjkhjkhjk"}});
}

TEST(EmbeddedResources, MainMenuPopupsAndItemsInOrder) {
    auto menu = LoadMenuResource(ProgramModule(), IDR_MAIN_MENUBAR);
    ASSERT_TRUE(menu.has_value());
    EXPECT_TRUE(menu->items.empty());
    // The order of the popups matters beyond looks: the buttons of the main soft-key bar refer to
    // them by index, 0 for "Menu" and 1 for "Help".
    ASSERT_EQ(menu->popups.size(), 2u);
    EXPECT_EQ(menu->popups[0].text, u"Menu");
    EXPECT_EQ(menu->popups[1].text, u"Help");
    const std::vector<std::pair<uint16_t, std::u16string>> menuItems = {{IDM_GET_INFO, u"Get info"},
                                                                        {IDM_ROUTE_TABLE, u"Routing table"},
                                                                        {IDM_GET_TIME_SMS, u"Get time from SMSC"},
                                                                        {IDM_GET_TIME_NOSMS, u"Get time(No SMS)"},
                                                                        {IDM_SETTINGS, u"Settings"},
                                                                        {IDM_EXIT, u"Exit"}};
    const std::vector<std::pair<uint16_t, std::u16string>> helpItems = {{IDM_ABOUT, u"About"}, {IDM_HELP, u"Help"}};
    // Turns a popup into id and text pairs, so that one comparison catches a missing, extra,
    // renamed or moved item. Flags are left out here and checked below.
    auto flatten = [](const MenuPopup& p) {
        std::vector<std::pair<uint16_t, std::u16string>> out;
        for (const auto& i : p.items)
            out.emplace_back(i.id, i.text);
        return out;
    };
    EXPECT_EQ(flatten(menu->popups[0]), menuItems);
    EXPECT_EQ(flatten(menu->popups[1]), helpItems);
    // The last item of a list is stored with the end flag, but the parser strips it, so even that
    // item must show 0.
    for (const auto& p : menu->popups)
        for (const auto& i : p.items)
            EXPECT_EQ(i.flags, 0) << Narrow(i.text);
}

TEST(EmbeddedResources, SoftKeyMenusAreTopLevelItems) {
    auto input = LoadMenuResource(ProgramModule(), IDR_INPUT_MENUBAR);
    auto info = LoadMenuResource(ProgramModule(), IDR_INFO_MENUBAR);
    // Both optionals are tested before either is dereferenced below.
    ASSERT_TRUE(input && info);
    EXPECT_TRUE(input->popups.empty());
    EXPECT_TRUE(info->popups.empty());
    ASSERT_EQ(input->items.size(), 2u);
    // Ids and order match the buttons of the soft-key bar with the same resource id: IDOK first,
    // then IDCANCEL.
    EXPECT_EQ(input->items[0].id, IDOK);
    EXPECT_EQ(input->items[0].text, u"OK");
    EXPECT_EQ(input->items[1].id, IDCANCEL);
    EXPECT_EQ(input->items[1].text, u"Cancel");
    ASSERT_EQ(info->items.size(), 1u);
    EXPECT_EQ(info->items[0].id, IDM_INFO_OK);
    EXPECT_EQ(info->items[0].text, u"OK");
}

// The raw words of each bar, as the shell reads them.
std::vector<uint16_t> Words(int id) {
    // Goes straight to the type 10 entry and not through LoadSoftKeyBar, so the stored words are
    // checked independently of the bar parser.
    const ResourceEntry* e = ProgramResources().Find(10, static_cast<uint16_t>(id));
    // An absent bar gives an empty vector, which fails the caller's comparison without a null
    // dereference.
    if (e == nullptr) return {};
    std::vector<uint16_t> w(e->data.size() / 2);
    // Copying avoids reading 16-bit values through a byte pointer that may not be aligned. An odd
    // last byte would be dropped by the division above.
    std::memcpy(w.data(), e->data.data(), w.size() * 2);
    return w;
}

TEST(EmbeddedResources, SoftKeyBarWords) {
    // I_IMAGENONE is -2, so its stored word is 0xFFFE. The cast is also needed because a braced
    // list of uint16_t rejects a negative constant.
    const uint16_t image = static_cast<uint16_t>(I_IMAGENONE);
    const uint16_t dropdown = TBSTYLE_DROPDOWN | TBSTYLE_AUTOSIZE;
    // Two leading words hold the menu id and the button count. Seven follow for each button:
    // image, command, state, style, label string id, a reserved word and the popup index. Two
    // buttons make 2 + 2 * 7 = 16 words.
    EXPECT_EQ(Words(IDR_MAIN_MENUBAR),
              (std::vector<uint16_t>{IDR_MAIN_MENUBAR, 2, image, IDM_MENU_BUTTON, TBSTATE_ENABLED, dropdown, IDS_MENU,
                                     0, 0, image, IDM_HELP_BUTTON, TBSTATE_ENABLED, dropdown, IDS_HELP, 0, 1}));
    // These buttons send their command directly: the last word is NOMENU instead of a popup index,
    // and the style has no dropdown bit.
    EXPECT_EQ(
        Words(IDR_INPUT_MENUBAR),
        (std::vector<uint16_t>{IDR_INPUT_MENUBAR, 2, image, IDOK, TBSTATE_ENABLED, TBSTYLE_AUTOSIZE, IDS_OK, 0, NOMENU,
                               image, IDCANCEL, TBSTATE_ENABLED, TBSTYLE_AUTOSIZE, IDS_CANCEL, 0, NOMENU}));
    EXPECT_EQ(Words(IDR_INFO_MENUBAR), (std::vector<uint16_t>{IDR_INFO_MENUBAR, 1, image, IDM_INFO_OK, TBSTATE_ENABLED,
                                                              TBSTYLE_AUTOSIZE, IDS_OK, 0, NOMENU}));
}

TEST(EmbeddedResources, SoftKeyBarsParse) {
    auto main = LoadSoftKeyBar(ProgramModule(), IDR_MAIN_MENUBAR);
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->menuId, IDR_MAIN_MENUBAR);
    ASSERT_EQ(main->buttons.size(), 2u);
    // The parser reads the image word as signed, so 0xFFFE comes back as -2.
    EXPECT_EQ(main->buttons[0].image, I_IMAGENONE);
    EXPECT_EQ(main->buttons[0].command, IDM_MENU_BUTTON);
    EXPECT_EQ(main->buttons[0].state, TBSTATE_ENABLED);
    EXPECT_EQ(main->buttons[0].style, TBSTYLE_DROPDOWN | TBSTYLE_AUTOSIZE);
    EXPECT_EQ(main->buttons[0].labelStringId, IDS_MENU);
    EXPECT_EQ(main->buttons[0].popupIndex, 0);
    EXPECT_EQ(main->buttons[1].command, IDM_HELP_BUTTON);
    EXPECT_EQ(main->buttons[1].labelStringId, IDS_HELP);
    EXPECT_EQ(main->buttons[1].popupIndex, 1);

    auto info = LoadSoftKeyBar(ProgramModule(), IDR_INFO_MENUBAR);
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->buttons.size(), 1u);
    EXPECT_EQ(info->buttons[0].command, IDM_INFO_OK);
    EXPECT_EQ(info->buttons[0].style, TBSTYLE_AUTOSIZE);
    EXPECT_EQ(info->buttons[0].popupIndex, NOMENU);
    // An id with no bar resource gives an empty optional.
    EXPECT_FALSE(LoadSoftKeyBar(ProgramModule(), 999).has_value());
}

TEST(EmbeddedResources, Strings) {
    // Strings are stored in blocks of 16, where block id / 16 + 1 holds the id in slot id % 16. Id
    // 101, for example, is slot 5 of block 7. An unused slot has length zero, and LoadString is
    // expected to return empty text for it.
    const std::pair<unsigned, std::u16string> cases[] = {{IDS_MENU, u"Menu"},
                                                         {IDS_FRAME_TITLE, u"Smartphone 2003"},
                                                         {IDS_OK, u"OK"},
                                                         {IDS_CANCEL, u"Cancel"},
                                                         {IDS_HELP, u"Help"}};
    for (const auto& [id, text] : cases)
        EXPECT_EQ(LoadString(ProgramModule(), id), text) << id;
    // Neighbours in the same blocks are absent.
    for (unsigned id : {101u, 104u, 40011u, 40016u, 40018u})
        EXPECT_EQ(LoadString(ProgramModule(), id), u"") << id;
}

// Reads a little-endian word at a byte offset, so 0x20 0x00 gives 32. There is no bounds check;
// callers assert the size of the data first.
uint16_t Word(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}
// The low word comes first. The high word is widened before the shift so that its top bit cannot
// overflow a signed int.
uint32_t Dword(std::span<const uint8_t> d, size_t at) {
    return Word(d, at) | (uint32_t{Word(d, at + 2)} << 16);
}

TEST(EmbeddedResources, IconGroupIsOne32x32SixteenColourImage) {
    const ResourceEntry* group = ProgramResources().Find(14, IDI_KALVORA);
    ASSERT_NE(group, nullptr);
    auto g = group->data;
    // A 6-byte directory header and one 14-byte entry. The exact size also keeps the reads below
    // in range, the last being the word at offset 18.
    ASSERT_EQ(g.size(), 6u + 14u);
    EXPECT_EQ(Word(g, 0), 0);   // reserved
    EXPECT_EQ(Word(g, 2), 1);   // icon
    EXPECT_EQ(Word(g, 4), 1);   // one image
    EXPECT_EQ(g[6], 32);        // width
    EXPECT_EQ(g[7], 32);        // height
    EXPECT_EQ(g[8], 16);        // colours
    EXPECT_EQ(Word(g, 10), 1);  // planes
    EXPECT_EQ(Word(g, 12), 4);  // bits per pixel
    // The entry ends with the byte size of the image and the id of the resource that holds it.
    const uint32_t bytes = Dword(g, 14);
    const uint16_t imageId = Word(g, 18);

    // Type 3 is a single icon image. The group holds no pixels and reaches them only through this
    // id.
    const ResourceEntry* image = ProgramResources().Find(3, imageId);
    ASSERT_NE(image, nullptr);
    auto d = image->data;
    // The group's stated size must match the real one. A row of 32 pixels takes 16 bytes at 4 bits
    // and 4 bytes in the mask, so the total is 40 + 64 + 512 + 128 = 744.
    ASSERT_EQ(d.size(), bytes);
    // BITMAPINFOHEADER, 16-entry palette, 4-bit image, 1-bit mask.
    ASSERT_EQ(d.size(), 40u + 16 * 4 + 32 * 16 + 32 * 4);
    // Offsets into the bitmap header: its own size at 0, width at 4, height at 8, planes at 12 and
    // bits per pixel at 14.
    EXPECT_EQ(Dword(d, 0), 40u);
    EXPECT_EQ(Dword(d, 4), 32u);
    EXPECT_EQ(Dword(d, 8), 64u);  // image and mask
    EXPECT_EQ(Word(d, 12), 1);
    EXPECT_EQ(Word(d, 14), 4);
}

}  // namespace
}  // namespace kalvora::resources

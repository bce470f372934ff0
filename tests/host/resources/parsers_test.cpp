// The parsers of outside bytes: well-formed input read field by field, and every malformed
// form (truncated, lying counts and sizes, unterminated strings) refused without reading past
// the bytes given.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/resources/resources.h"
#include "resources/resource.h"
#include "tests/host/resources/bytes_builder.h"

namespace kalvora::resources {
namespace {

using testing::Bytes;

// Copies into an allocation of exactly that size, so that any read past the end is caught by
// the address sanitizer.
struct Exact {
    // Needs n to be no larger than v.size(). For n of 0 it still allocates one byte, so the parser
    // gets a real pointer together with size 0.
    explicit Exact(const std::vector<uint8_t>& v, size_t n) : size(n), data(new uint8_t[n ? n : 1]) {
        std::copy(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), data.get());
    }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

// Returns bytes the test owns and can cut at will. The entry must not be null.
std::vector<uint8_t> CopyOf(const ResourceEntry* e) {
    return {e->data.begin(), e->data.end()};
}

// ---- .res files ----

TEST(ResFile, ReadsOrdinalAndNamedRecords) {
    // The marker that opens the file is not reported as an entry: only the two records after it
    // are counted below.
    Bytes b;
    testing::ResMarker(b);
    testing::ResRecord(b, 10, 7, {1, 2, 3});
    // A record with a named type and a named name, and a longer header than its fields need.
    Bytes named;
    // After the names and their padding come the data version, memory flags, language 0x0407,
    // version 5 and characteristics 6. The last word belongs to no field, and the reader has to
    // skip it by trusting the header size.
    named.Str(u"MYTYPE").Str(u"Abc").Align().U32(0).U16(0).U16(0x0407).U32(5).U32(6).U32(0xDEADBEEF);
    // The header size counts its own two leading size words, hence the 8. Here the names take 22
    // bytes, padded to 24, and the fields 20 more, so the header states 8 + 44 = 52. The data size
    // of 2 leaves out the padding.
    b.U32(2).U32(static_cast<uint32_t>(8 + named.Size())).Raw(named.Get()).U16(0xBEEF).Align();

    ResFileRead read = ReadResFile(b.Get());
    ASSERT_TRUE(read) << read.error->what;
    ASSERT_EQ(read.entries.size(), 2u);
    const ResourceEntry& first = read.entries[0];
    EXPECT_TRUE(first.type.Matches(ResourceId::Ordinal(10)));
    EXPECT_TRUE(first.name.Matches(ResourceId::Ordinal(7)));
    EXPECT_EQ(first.language, 0x0409);
    EXPECT_EQ(std::vector<uint8_t>(first.data.begin(), first.data.end()), (std::vector<uint8_t>{1, 2, 3}));
    const ResourceEntry& second = read.entries[1];
    EXPECT_FALSE(second.type.isOrdinal);
    // Names match without regard to case: the record stores "MYTYPE" and "Abc".
    EXPECT_TRUE(second.type.Matches(ResourceId::Named(u"mytype")));
    EXPECT_TRUE(second.name.Matches(ResourceId::Named(u"ABC")));
    // A match needs the whole name, so a longer name with the same start fails, and a named id
    // does not equal ordinal 0.
    EXPECT_FALSE(second.name.Matches(ResourceId::Named(u"ABCD")));
    EXPECT_FALSE(second.name.Matches(ResourceId::Ordinal(0)));
    EXPECT_EQ(second.language, 0x0407);
    EXPECT_EQ(second.version, 5u);
    EXPECT_EQ(second.characteristics, 6u);
    // The padding after the two data bytes must not be counted as data.
    ASSERT_EQ(second.data.size(), 2u);
    EXPECT_EQ(second.data[0], 0xEF);
}

TEST(ResFile, EmptyFileHasNoRecords) {
    // No bytes at all is a valid file with no records, not an error.
    ResFileRead read = ReadResFile({});
    ASSERT_TRUE(read);
    EXPECT_TRUE(read.entries.empty());
}

TEST(ResFile, EveryTruncationIsRefusedOrEndsOnARecordBoundary) {
    const auto& whole = ProgramResources();
    const std::vector<uint8_t> file(whole.Bytes().begin(), whole.Bytes().end());
    const size_t total = whole.Entries().size();
    ASSERT_GT(total, 10u);
    size_t accepted = 0;
    // Stops one byte short of the full file, so each pass really is a truncation.
    for (size_t n = 0; n < file.size(); ++n) {
        Exact cut(file, n);
        ResFileRead read = ReadResFile({cut.data.get(), cut.size});
        if (!read) {
            // A refusal is total: records read before the bad one are not handed out. The error
            // offset must also lie within the bytes given.
            EXPECT_TRUE(read.entries.empty()) << n;
            EXPECT_LE(read.error->offset, n) << n;
            continue;
        }
        ++accepted;
        // Accepted prefixes hold whole records only, the same as the full file's.
        ASSERT_LT(read.entries.size(), total + 1) << n;
        // Each prefix lives in its own buffer, so records are compared by file offset and size,
        // not by data pointer.
        for (size_t i = 0; i < read.entries.size(); ++i) {
            EXPECT_EQ(read.entries[i].offset, whole.Entries()[i].offset) << n;
            EXPECT_EQ(read.entries[i].data.size(), whole.Entries()[i].data.size()) << n;
        }
    }
    // One acceptance per record end (with or without its padding) and the empty prefix.
    EXPECT_LE(accepted, 2 * (total + 1) + 1);
    // The lower bound keeps the test from passing when everything is refused. The empty prefix,
    // the end of the marker and the ends of all records but the last make total + 1; the full file
    // is not tried.
    EXPECT_GE(accepted, total + 1);
}

TEST(ResFile, LyingHeadersAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // Builds a header whose true size is 32 bytes: two size words (8), two ordinals (8) and the
    // fixed fields (16). Each case then lies about one of the two sizes.
    auto header = [](uint32_t dataSize, uint32_t headerSize) {
        Bytes b;
        b.U32(dataSize).U32(headerSize).Ord(10).Ord(1).U32(0).U16(0).U16(0).U32(0).U32(0);
        return b;
    };
    cases.push_back({"data size past the end", header(100, 32).U32(0)});
    // In 32-bit arithmetic 32 + 0xFFFFFFFF wraps round to 31, which would look in range. The size
    // has to be compared with the bytes that remain.
    cases.push_back({"data size 0xFFFFFFFF", header(0xFFFFFFFF, 32).U32(0)});
    cases.push_back({"header size past the end", header(0, 64)});
    cases.push_back({"header size 0xFFFFFFFF", header(0, 0xFFFFFFFF)});
    // Eight bytes cover only the two size words and leave no room for a type or a name.
    cases.push_back({"header size too small", header(0, 8)});
    {
        // The name string runs to the end of the header without a terminator.
        Bytes b;
        // The sizes, the type ordinal and ten letters fill exactly 32 bytes. The zero word added
        // after them lies outside the header, so a search for the terminator that ignores the
        // header size would wrongly succeed.
        b.U32(0).U32(32).Ord(10);
        for (int i = 0; i < 10; ++i)
            b.U16(u'A');
        b.U32(0);
        cases.push_back({"unterminated name", b});
    }
    {
        // Long names leave no room for the fixed fields inside the stated header size.
        Bytes b;
        // The two names end at 8 + 10 + 10 = 28, and the 16 bytes of fixed fields would reach 44,
        // beyond the stated 32.
        b.U32(0).U32(32).Str(u"TYPE").Str(u"NAME").U32(0).U32(0).U32(0).U32(0);
        cases.push_back({"header too short for its names", b});
    }
    {
        Bytes b;
        // The first record is sound, but the six bytes after it make the whole file fail and the
        // result stay empty.
        testing::ResRecord(b, 10, 1, {1, 2, 3, 4});
        b.U32(0).U16(0);  // a few stray bytes, less than a header
        cases.push_back({"stray tail", b});
    }
    for (auto& c : cases) {
        Exact exact(c.bytes.Get(), c.bytes.Size());
        ResFileRead read = ReadResFile({exact.data.get(), exact.size});
        EXPECT_FALSE(read) << c.name;
        EXPECT_TRUE(read.entries.empty()) << c.name;
    }
}

TEST(ResFile, MissingPaddingAfterTheLastRecordIsAccepted) {
    Bytes b;
    testing::ResRecord(b, 10, 1, {9});
    // One data byte is followed by three bytes of padding up to the next multiple of four; cutting
    // them leaves the data whole.
    b.Get().resize(b.Size() - 3);  // drop the padding
    ResFileRead read = ReadResFile(b.Get());
    ASSERT_TRUE(read);
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries.front().data.size(), 1u);
}

// ---- string tables ----

// A string-table block (number `block`) of the given counted strings, then `tail` raw words.
Bytes StringFile(uint16_t block, const std::vector<std::u16string>& strings, const std::vector<uint16_t>& tail) {
    // Each string is a length word and then its units, with no terminator, so a reader can find
    // slot n only by walking over all the slots before it.
    Bytes data;
    for (const auto& str : strings) {
        data.U16(static_cast<uint16_t>(str.size()));
        for (char16_t c : str)
            data.U16(c);
    }
    // Raw words let a test add a count that does not match what follows it.
    for (uint16_t w : tail)
        data.U16(w);
    Bytes file;
    testing::ResMarker(file);
    // Type 6 is the string table, and the block number serves as the resource name.
    testing::ResRecord(file, 6, block, data.Get());
    return file;
}

TEST(StringTable, SlotsOfABlock) {
    // Block 2 holds ids 16 to 31.
    std::vector<std::u16string> strings(16);
    // Slot n of block 2 has id 16 + n, so slots 0, 5 and 15 are ids 16, 21 and 31.
    strings[0] = u"first";
    strings[5] = u"sixth";
    strings[15] = u"last";
    Bytes file = StringFile(2, strings, {});
    auto module = ResourceModule::Parse(file.Get());
    ASSERT_TRUE(module.has_value());
    const std::pair<unsigned, std::u16string> cases[] = {{16, u"first"}, {21, u"sixth"}, {31, u"last"},
                                                         {17, u""},      {15, u""},      {32, u""}};
    for (const auto& [id, text] : cases) {
        auto found = module->FindString(id);
        // An empty slot and an absent block look alike to the caller: both give no string. Id 17
        // is an empty slot, while 15 and 32 belong to blocks 1 and 3, which the file lacks.
        EXPECT_EQ(found.has_value(), !text.empty()) << id;
        if (found) {
            EXPECT_EQ(found->ToString(), text) << id;
        }
    }
}

TEST(StringTable, LyingLengthsAreRefused) {
    // Slot 1 claims 1000 units that are not there: slot 0 is still read, slot 1 and later not.
    Bytes file = StringFile(1, {u"ok"}, {1000, u'a', u'b'});
    auto module = ResourceModule::Parse(file.Get());
    // Parsing succeeds because the record itself is well formed; the false length shows only when
    // a string is looked up.
    ASSERT_TRUE(module.has_value());
    ASSERT_TRUE(module->FindString(0).has_value());
    EXPECT_EQ(module->FindString(0)->ToString(), u"ok");
    EXPECT_FALSE(module->FindString(1).has_value());
    // Slot 2 can be reached only across slot 1, so one bad length also loses every slot after it.
    EXPECT_FALSE(module->FindString(2).has_value());
    // A block that stops before its sixteenth count.
    Bytes shortBlock = StringFile(1, {u"a", u"b"}, {});
    auto m2 = ResourceModule::Parse(shortBlock.Get());
    ASSERT_TRUE(m2.has_value());
    ASSERT_TRUE(m2->FindString(1).has_value());
    EXPECT_EQ(m2->FindString(1)->ToString(), u"b");
    // The block ends after two strings, so the length word of slot 2 would lie past its end.
    EXPECT_FALSE(m2->FindString(2).has_value());
    // An id that needs more than 16 bits is looked up without harm and simply not found.
    EXPECT_FALSE(m2->FindString(70000).has_value());
}

// ---- dialog templates ----

Bytes DialogHeader(uint32_t style, uint16_t count) {
    // Writes the 18 fixed bytes: style, extended style 0x11, item count, then position 1, 2 and
    // size 30, 40. The caller must still add the menu, class and title.
    Bytes b;
    b.U32(style).U32(0x11).U16(count).U16(1).U16(2).U16(30).U16(40);
    return b;
}

TEST(DialogTemplate, ReadsOrdinalsNamesAndCreationData) {
    Bytes b = DialogHeader(WS_POPUP, 2);
    b.Ord(200).Str(u"MyClass").Str(u"Title");  // no DS_SETFONT: no font fields
    // Each item starts on a four-byte boundary, so the padding has to come before the item and not
    // after it. The id 0xFFFF and the x of -3 test the reading of signed words.
    b.Align().U32(WS_CHILD).U32(0x22).U16(static_cast<uint16_t>(-3)).U16(4).U16(5).U16(6).U16(0xFFFF);
    // The class is given by name and the text by ordinal, the reverse of the second item. The
    // count 3 covers the creation bytes alone, not the count word.
    b.Str(u"custom").Ord(113).U16(3).Raw({7, 8, 9});
    b.Align().U32(WS_CHILD | 1).U32(0).U16(0).U16(0).U16(1).U16(1).U16(40000);
    b.Ord(kClassButton).Str(u"Go").U16(0);
    Exact exact(b.Get(), b.Size());
    auto d = ParseDialogTemplate(exact.data.get(), exact.size);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->style, WS_POPUP);
    EXPECT_EQ(d->exStyle, 0x11u);
    EXPECT_EQ(d->x, 1);
    EXPECT_EQ(d->cy, 40);
    EXPECT_EQ(d->menuOrdinal, 200);
    EXPECT_TRUE(d->menu.empty());
    EXPECT_EQ(d->className, u"MyClass");
    EXPECT_EQ(d->title, u"Title");
    // Without DS_SETFONT the font values stay at their defaults. Reading them anyway would consume
    // words of the first item.
    EXPECT_EQ(d->pointSize, 0);
    EXPECT_TRUE(d->faceName.empty());
    ASSERT_EQ(d->items.size(), 2u);
    const DialogItem& a = d->items[0];
    EXPECT_EQ(a.exStyle, 0x22u);
    EXPECT_EQ(a.x, -3);
    // Ids are read as signed 16-bit numbers: 0xFFFF becomes -1, and 40000 in the second item
    // becomes 40000 - 65536 = -25536.
    EXPECT_EQ(a.id, -1);
    EXPECT_EQ(a.className, u"custom");
    // Atom 0 means that the class is given by name.
    EXPECT_EQ(a.classAtom, 0);
    EXPECT_TRUE(a.text.empty());
    EXPECT_EQ(a.textOrdinal, 113);
    EXPECT_EQ(a.creationData, (std::vector<uint8_t>{7, 8, 9}));
    const DialogItem& btn = d->items[1];
    EXPECT_EQ(btn.classAtom, kClassButton);
    EXPECT_EQ(btn.text, u"Go");
    EXPECT_EQ(btn.id, static_cast<int16_t>(40000));
}

TEST(DialogTemplate, EveryTruncationOfARealTemplateIsRefused) {
    for (int id : {IDD_MAIN, IDD_PING, IDD_TRACE, IDD_ABOUT, IDD_PLACEHOLDER, IDD_SETTINGS}) {
        const std::vector<uint8_t> whole = CopyOf(ProgramResources().Find(5, static_cast<uint16_t>(id)));
        auto full = ParseDialogTemplate(whole.data(), whole.size());
        // The uncut template must parse, or the refusals below would prove nothing about the cuts.
        ASSERT_TRUE(full.has_value()) << id;
        for (size_t n = 0; n < whole.size(); ++n) {
            Exact cut(whole, n);
            auto d = ParseDialogTemplate(cut.data.get(), cut.size);
            // The last item may be followed by nothing but its creation-data word; any shorter
            // prefix loses part of the template.
            EXPECT_FALSE(d.has_value()) << "dialog " << id << " cut at " << n << " of " << whole.size();
        }
    }
}

TEST(DialogTemplate, MalformedFormsAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // Appends one correct item, so that a case using it fails only for the fault it sets up.
    auto minimalItem = [](Bytes& b) {
        b.Align().U32(WS_CHILD).U32(0).U16(0).U16(0).U16(1).U16(1).U16(5).Ord(kClassStatic).Str(u"x").U16(0);
    };
    {
        Bytes b = DialogHeader(WS_POPUP, 2);  // two items claimed, one present
        // No menu, no class and an empty title, each a single zero word.
        b.U16(0).U16(0).Str(u"");
        minimalItem(b);
        cases.push_back({"item count larger than the items", b});
    }
    {
        // The largest possible count must end in a refusal when the bytes run out after the first
        // item.
        Bytes b = DialogHeader(WS_POPUP, 65535);
        b.U16(0).U16(0).Str(u"");
        minimalItem(b);
        cases.push_back({"item count 65535", b});
    }
    {
        Bytes b = DialogHeader(WS_POPUP, 1);
        b.U16(0).U16(0).Str(u"");
        // The item claims 200 bytes of creation data and only four follow.
        b.Align().U32(WS_CHILD).U32(0).U16(0).U16(0).U16(1).U16(1).U16(5).Ord(kClassStatic).Str(u"x").U16(200).U32(0);
        cases.push_back({"creation data larger than the rest", b});
    }
    {
        // DS_SETFONT makes the parser expect a point size and a face name after the title, which
        // takes it to the cut name.
        Bytes b = DialogHeader(WS_POPUP | DS_SETFONT, 0);
        b.U16(0).U16(0).Str(u"T").U16(8);
        b.U16(u'A').U16(u'r');  // face name without terminator
        cases.push_back({"unterminated face name", b});
    }
    {
        Bytes b = DialogHeader(WS_POPUP, 0);
        b.U16(0).U16(0).U16(u'T').U16(u'i');  // title without terminator
        cases.push_back({"unterminated title", b});
    }
    {
        Bytes b = DialogHeader(WS_POPUP, 0);
        b.U16(0xFFFF);  // menu ordinal cut off
        cases.push_back({"menu ordinal cut off", b});
    }
    {
        Bytes b = DialogHeader(WS_POPUP, 1);
        b.U16(0).U16(0).Str(u"");
        // A zero word where the class belongs is an empty name. That is allowed for the dialog
        // itself but not for an item.
        b.Align().U32(WS_CHILD).U32(0).U16(0).U16(0).U16(1).U16(1).U16(5).U16(0).Str(u"x").U16(0);
        cases.push_back({"item without a class", b});
    }
    {
        Bytes b;
        // The leading words 1 and 0xFFFF mark the extended template format. Taken as a plain
        // template they would be read as the style 0xFFFF0001.
        b.U16(1).U16(0xFFFF).U32(0).U32(0).U32(WS_POPUP).U16(0).U16(0).U16(0).U16(10).U16(10);
        b.U16(0).U16(0).U16(0);
        cases.push_back({"extended template", b});
    }
    // Ten bytes, where the fixed part alone needs 18.
    cases.push_back({"shorter than a header", Bytes().U32(WS_POPUP).U32(0).U16(0)});
    for (auto& c : cases) {
        Exact exact(c.bytes.Get(), c.bytes.Size());
        EXPECT_FALSE(ParseDialogTemplate(exact.data.get(), exact.size).has_value()) << c.name;
    }
    // A null pointer is refused whatever size comes with it. The cast on the next line selects the
    // overload that takes a template pointer and no size.
    EXPECT_FALSE(ParseDialogTemplate(nullptr, 100).has_value());
    EXPECT_FALSE(ParseDialogTemplate(static_cast<LPCDLGTEMPLATEW>(nullptr)).has_value());
}

TEST(DialogTemplate, PredefinedClassNames) {
    // Class names match in any case but only as a whole: "Edits" is one letter too long and "EDI"
    // one too short. 0 means that the name is not a predefined class.
    const std::pair<std::u16string, uint16_t> cases[] = {{u"Edit", kClassEdit},
                                                         {u"BUTTON", kClassButton},
                                                         {u"static", kClassStatic},
                                                         {u"ComboBox", kClassComboBox},
                                                         {u"Edits", 0},
                                                         {u"", 0},
                                                         {u"MyClass", 0},
                                                         {u"EDI", 0}};
    for (const auto& [name, atom] : cases)
        EXPECT_EQ(PredefinedClassAtom(name), atom) << std::string(name.begin(), name.end());
}

// ---- menus ----

TEST(Menu, EveryTruncationOfTheMainMenuIsRefused) {
    const std::vector<uint8_t> whole = CopyOf(ProgramResources().Find(4, IDR_MAIN_MENUBAR));
    // Shows that the whole menu is valid, so the refusals below come from the cuts alone.
    ASSERT_TRUE(ParseMenu(whole.data(), whole.size()).has_value());
    for (size_t n = 0; n < whole.size(); ++n) {
        Exact cut(whole, n);
        EXPECT_FALSE(ParseMenu(cut.data.get(), cut.size).has_value()) << "cut at " << n;
    }
}

TEST(Menu, ReadsSeparatorsFlagsAndHeaderOffset) {
    Bytes b;
    // The second header word is an offset counted from the end of the four-byte header. It has to
    // be followed, or the filler would be read as menu items.
    b.U16(0).U16(4).U32(0xAAAAAAAA);  // four bytes of header extension
    // A popup entry has flags and text but no id word. It lacks kMenuEnd because "Top" still
    // follows at the same level.
    b.U16(kMenuPopup).Str(u"File");
    b.U16(kMenuGrayed).U16(10).Str(u"Open");
    b.U16(0).U16(0).Str(u"");  // separator
    // kMenuEnd closes the popup here, and on the next line it closes the bar. It is not kept as an
    // item flag: "Quit" comes back with kMenuChecked alone.
    b.U16(kMenuEnd | kMenuChecked).U16(11).Str(u"Quit");
    b.U16(kMenuEnd).U16(12).Str(u"Top");
    Exact exact(b.Get(), b.Size());
    auto m = ParseMenu(exact.data.get(), exact.size);
    ASSERT_TRUE(m.has_value());
    // Top-level entries are split into two lists, popups and plain items, so "Top" is item 0
    // although it stands second in the bar.
    ASSERT_EQ(m->popups.size(), 1u);
    EXPECT_EQ(m->popups[0].text, u"File");
    ASSERT_EQ(m->popups[0].items.size(), 3u);
    EXPECT_EQ(m->popups[0].items[0].flags, kMenuGrayed);
    EXPECT_EQ(m->popups[0].items[1].id, 0);
    EXPECT_TRUE(m->popups[0].items[1].text.empty());
    EXPECT_EQ(m->popups[0].items[2].flags, kMenuChecked);
    ASSERT_EQ(m->items.size(), 1u);
    EXPECT_EQ(m->items[0].id, 12);
    EXPECT_EQ(m->items[0].text, u"Top");
}

TEST(Menu, MalformedFormsAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // Neither item has the end flag, so the reader goes on to look for a third item and finds no
    // bytes.
    cases.push_back({"no end flag", Bytes().U16(0).U16(0).U16(0).U16(1).Str(u"A").U16(0).U16(2).Str(u"B")});
    // kMenuEnd on the popup entry ends the top level only; the popup's own list needs its own last
    // item.
    cases.push_back(
        {"popup without end", Bytes().U16(0).U16(0).U16(kMenuPopup | kMenuEnd).Str(u"P").U16(0).U16(1).Str(u"A")});
    // Version 1 in the first word marks the extended format, which is refused even though the rest
    // is complete.
    cases.push_back({"extended menu", Bytes().U16(1).U16(4).U32(0).U16(kMenuEnd).U16(1).Str(u"A")});
    cases.push_back({"header offset past the end", Bytes().U16(0).U16(0xFFFF).U16(kMenuEnd).U16(1).Str(u"A")});
    cases.push_back({"unterminated text", Bytes().U16(0).U16(0).U16(kMenuEnd).U16(1).U16(u'A').U16(u'B')});
    // These bytes are complete and properly ended. They are refused because popups are accepted at
    // the top level only.
    cases.push_back({"nested popup", Bytes()
                                         .U16(0)
                                         .U16(0)
                                         .U16(kMenuPopup | kMenuEnd)
                                         .Str(u"P")
                                         .U16(kMenuPopup | kMenuEnd)
                                         .Str(u"Q")
                                         .U16(kMenuEnd)
                                         .U16(1)
                                         .Str(u"A")});
    // A menu must hold at least one item, unlike a soft-key bar, which may have no buttons.
    cases.push_back({"header only", Bytes().U16(0).U16(0)});
    for (auto& c : cases) {
        Exact exact(c.bytes.Get(), c.bytes.Size());
        EXPECT_FALSE(ParseMenu(exact.data.get(), exact.size).has_value()) << c.name;
    }
}

// ---- soft-key bars ----

TEST(SoftKeyBar, MalformedFormsAreRefused) {
    // Writes the seven words of one button: no image, command 1, the given state and style, a
    // label id, a reserved zero and 0xFFFF for no popup.
    auto button = [](Bytes& b, uint16_t state, uint16_t style) {
        b.U16(0xFFFE).U16(1).U16(state).U16(style).U16(40010).U16(0).U16(0xFFFF);
    };
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    {
        Bytes b;
        // Three buttons need 4 + 3 * 14 = 46 bytes, but only 32 are there.
        b.U16(108).U16(3);
        button(b, 4, 0x10);
        button(b, 4, 0x10);
        cases.push_back({"count larger than the buttons", b});
    }
    {
        Bytes b;
        b.U16(108).U16(0xFFFF);
        button(b, 4, 0x10);
        cases.push_back({"count 65535", b});
    }
    {
        Bytes b;
        b.U16(108).U16(1);
        // State and style are stored as words but must fit a byte. Cutting 0x104 down would give
        // 4, the valid state of the other cases, so the parser has to refuse it and not narrow it.
        button(b, 0x104, 0x10);
        cases.push_back({"state wider than a byte", b});
    }
    {
        Bytes b;
        b.U16(108).U16(1);
        button(b, 4, 0x1010);
        cases.push_back({"style wider than a byte", b});
    }
    cases.push_back({"header cut off", Bytes().U16(108)});
    for (auto& c : cases) {
        Exact exact(c.bytes.Get(), c.bytes.Size());
        EXPECT_FALSE(ParseSoftKeyBar(exact.data.get(), exact.size).has_value()) << c.name;
    }

    // A real bar has no spare bytes, so each cut loses part of a button or of the header.
    const std::vector<uint8_t> whole = CopyOf(ProgramResources().Find(10, IDR_INPUT_MENUBAR));
    for (size_t n = 0; n < whole.size(); ++n) {
        Exact cut(whole, n);
        EXPECT_FALSE(ParseSoftKeyBar(cut.data.get(), cut.size).has_value()) << "cut at " << n;
    }
}

TEST(SoftKeyBar, EmptyBarAndTrailingBytes) {
    Bytes empty;
    // A count of zero is a valid bar that has a menu id and no buttons.
    empty.U16(7).U16(0);
    auto bar = ParseSoftKeyBar(empty.Get().data(), empty.Size());
    ASSERT_TRUE(bar.has_value());
    EXPECT_EQ(bar->menuId, 7);
    EXPECT_TRUE(bar->buttons.empty());

    Bytes padded;
    // One button ends after 2 + 7 = 9 words. The two zero words beyond it are ignored, so the data
    // may be longer than the count requires but not shorter.
    padded.U16(7).U16(1).U16(0xFFFE).U16(9).U16(4).U16(0x18).U16(102).U16(5).U16(1).U16(0).U16(0);
    bar = ParseSoftKeyBar(padded.Get().data(), padded.Size());
    ASSERT_TRUE(bar.has_value());
    ASSERT_EQ(bar->buttons.size(), 1u);
    EXPECT_EQ(bar->buttons[0].image, -2);
    EXPECT_EQ(bar->buttons[0].command, 9);
    // The reserved word is kept as stored, not forced to zero.
    EXPECT_EQ(bar->buttons[0].reserved, 5);
    EXPECT_EQ(bar->buttons[0].popupIndex, 1);
}

}  // namespace
}  // namespace kalvora::resources

/*
 * Decodes the binary forms of dialogs, menus and soft key bars into structures, and maps window
 * class names to their predefined numbers. Each parser wraps its input in a ByteReader and returns
 * nothing at the first missing or unacceptable field, so a half-filled result never reaches the
 * caller. Dialog headers and dialog items share ReadSzOrOrd, and both menu levels share
 * ReadMenuItems. The reads follow the layout of the data and each one moves the reader on, so
 * their order must not change.
 */
#include "host/resources/templates.h"

#include <span>

#include "host/resources/byte_reader.h"

namespace kalvora::resources {
namespace {

using detail::ByteReader;

std::span<const uint8_t> AsBytes(const void* data, size_t size) {
    // Null data becomes an empty span whatever size was passed, so the parser fails at its first
    // read.
    if (data == nullptr) return {};
    return {static_cast<const uint8_t*>(data), size};
}

// A "string or ordinal" field of a dialog template: 0x0000 nothing, 0xFFFF then an ordinal,
// else a zero-terminated string.
struct SzOrOrd {
    // At most one of the two fields is set. A stored ordinal of 0 cannot be told from an absent
    // field.
    std::u16string text;
    uint16_t ordinal = 0;
};
std::optional<SzOrOrd> ReadSzOrOrd(ByteReader& r) {
    size_t start = r.Pos();
    auto first = r.U16();
    if (!first) return std::nullopt;
    if (*first == 0x0000) return SzOrOrd{};
    if (*first == 0xFFFF) {
        auto ordinal = r.U16();
        if (!ordinal) return std::nullopt;
        return SzOrOrd{{}, *ordinal};
    }
    // The first word belongs to the string, so reading starts over from it.
    r.Seek(start);
    auto text = r.String();
    if (!text) return std::nullopt;
    return SzOrOrd{std::move(*text), 0};
}

std::optional<DialogItem> ReadDialogItem(ByteReader& r) {
    // Items start on multiples of four counted from the start of the span, so the span must begin
    // at the template itself.
    if (!r.AlignDword()) return std::nullopt;
    DialogItem item;
    auto style = r.U32();
    auto exStyle = r.U32();
    auto x = r.I16();
    auto y = r.I16();
    auto cx = r.I16();
    auto cy = r.I16();
    auto id = r.U16();
    // All fields are tested, not just the last: a failed read leaves the position where it was, so
    // with 3 bytes left a 32-bit read fails while the 16-bit read after it succeeds.
    if (!style || !exStyle || !x || !y || !cx || !cy || !id) return std::nullopt;
    item.style = *style;
    item.exStyle = *exStyle;
    item.x = *x;
    item.y = *y;
    item.cx = *cx;
    item.cy = *cy;
    // The id is taken as signed, so 0xFFFF in the data becomes -1.
    item.id = static_cast<int16_t>(*id);

    auto cls = ReadSzOrOrd(r);
    if (!cls) return std::nullopt;
    item.className = std::move(cls->text);
    item.classAtom = cls->ordinal;
    if (item.className.empty() && item.classAtom == 0) return std::nullopt;  // a control needs a class

    auto text = ReadSzOrOrd(r);
    if (!text) return std::nullopt;
    item.text = std::move(text->text);
    item.textOrdinal = text->ordinal;

    // The creation data: a WORD with the count of bytes that follow it.
    auto extra = r.U16();
    if (!extra) return std::nullopt;
    if (*extra != 0) {
        auto bytes = r.Bytes(*extra);
        if (!bytes) return std::nullopt;
        item.creationData.assign(bytes->begin(), bytes->end());
    }
    return item;
}

}  // namespace

std::optional<DialogTemplate> ParseDialogTemplate(const void* data, size_t size) {
    ByteReader r(AsBytes(data, size));
    DialogTemplate t;
    auto style = r.U32();
    auto exStyle = r.U32();
    auto count = r.U16();
    auto x = r.I16();
    auto y = r.I16();
    auto cx = r.I16();
    auto cy = r.I16();
    if (!style || !exStyle || !count || !x || !y || !cx || !cy) return std::nullopt;
    // An extended template starts with the words 1 and 0xFFFF (version, signature).
    if (*style == 0xFFFF0001u) return std::nullopt;
    t.style = *style;
    t.exStyle = *exStyle;
    t.x = *x;
    t.y = *y;
    t.cx = *cx;
    t.cy = *cy;

    auto menu = ReadSzOrOrd(r);
    if (!menu) return std::nullopt;
    t.menu = std::move(menu->text);
    t.menuOrdinal = menu->ordinal;
    auto cls = ReadSzOrOrd(r);
    if (!cls) return std::nullopt;
    t.className = std::move(cls->text);
    t.classOrdinal = cls->ordinal;
    auto title = r.String();
    if (!title) return std::nullopt;
    t.title = std::move(*title);

    // The font size and face are in the data only when this style bit is set; reading them without
    // it would consume the start of the first item.
    if (t.style & DS_SETFONT) {
        auto points = r.U16();
        if (!points) return std::nullopt;
        t.pointSize = *points;
        auto face = r.String();
        if (!face) return std::nullopt;
        t.faceName = std::move(*face);
    }

    // Each item takes at least 24 bytes; a count the data cannot hold is refused before any
    // allocation is made for it.
    if (*count > r.Remaining() / 24 + 1) return std::nullopt;
    // With 100 bytes left the largest count let through is 100 / 24 + 1 = 5, so the reservation
    // stays in proportion to the input. The estimate is generous; the loop still refuses a count
    // whose items run out.
    t.items.reserve(*count);
    for (uint16_t i = 0; i < *count; ++i) {
        auto item = ReadDialogItem(r);
        if (!item) return std::nullopt;
        t.items.push_back(std::move(*item));
    }
    // Bytes after the last item are ignored, which is necessary when the size passed in is only an
    // upper limit.
    return t;
}

namespace {

// The items of one level, up to and including the one flagged kMenuEnd. Popups are taken only
// where `popups` is given (the top level), so the recursion is one level deep at most.
bool ReadMenuItems(ByteReader& r, std::vector<MenuItem>* items, std::vector<MenuPopup>* popups) {
    // A level carries no count: it ends only at an entry with the end flag, so it holds at least
    // one entry, and data that run out first are a failure.
    for (;;) {
        auto flags = r.U16();
        if (!flags) return false;
        // For a popup this flag says that the popup is the last entry of its own level. Its items
        // carry their own end flag and are read first, so the value is kept until after the nested
        // call.
        const bool last = (*flags & kMenuEnd) != 0;
        // The end flag only marks a position in the data and is dropped; the other flags, the
        // popup flag among them, are kept.
        const uint16_t kept = static_cast<uint16_t>(*flags & ~kMenuEnd);
        if (*flags & kMenuPopup) {
            // A popup: no id, its text, then its own items.
            if (popups == nullptr) return false;  // nested popups are not modelled
            auto text = r.String();
            if (!text) return false;
            MenuPopup popup{std::move(*text), {}, kept};
            if (!ReadMenuItems(r, &popup.items, nullptr)) return false;
            // Popups and plain items go into separate lists, so the order within each is kept but
            // not how the two were mixed.
            popups->push_back(std::move(popup));
        } else {
            auto id = r.U16();
            if (!id) return false;
            auto text = r.String();
            if (!text) return false;
            items->push_back(MenuItem{*id, std::move(*text), kept});
        }
        if (last) return true;
    }
}

}  // namespace

std::optional<Menu> ParseMenu(const void* data, size_t size) {
    ByteReader r(AsBytes(data, size));
    auto version = r.U16();
    auto offset = r.U16();
    if (!version || !offset) return std::nullopt;
    if (*version != 0) return std::nullopt;  // 1 is the extended menu format
    // The offset counts from the end of these two words, so 0 puts the first item at byte 4.
    if (!r.Skip(*offset)) return std::nullopt;
    Menu menu;
    if (!ReadMenuItems(r, &menu.items, &menu.popups)) return std::nullopt;
    return menu;
}

uint16_t PredefinedClassAtom(std::u16string_view name) {
    static constexpr struct {
        std::u16string_view name;
        uint16_t atom;
    } kClasses[] = {{u"BUTTON", kClassButton},   {u"EDIT", kClassEdit},           {u"STATIC", kClassStatic},
                    {u"LISTBOX", kClassListBox}, {u"SCROLLBAR", kClassScrollBar}, {u"COMBOBOX", kClassComboBox}};
    for (const auto& c : kClasses) {
        // Only the argument is converted to upper case, so a name added to the table must be
        // written in capitals to match. The length test also keeps the indexing below inside both
        // strings.
        if (c.name.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            char16_t ch = name[i];
            if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
            same = ch == c.name[i];
        }
        if (same) return c.atom;
    }
    return 0;
}

std::optional<SoftKeyBar> ParseSoftKeyBar(const void* data, size_t size) {
    ByteReader r(AsBytes(data, size));
    auto menuId = r.U16();
    auto count = r.U16();
    if (!menuId || !count) return std::nullopt;
    constexpr size_t kButtonSize = 7 * 2;
    // This check is exact and allows the unchecked reads in the loop: 30 bytes hold two buttons of
    // 14, so a count of 3 is refused.
    if (*count > r.Remaining() / kButtonSize) return std::nullopt;
    SoftKeyBar bar;
    bar.menuId = *menuId;
    bar.buttons.reserve(*count);
    for (uint16_t i = 0; i < *count; ++i) {
        SoftKeyButton b;
        b.image = *r.I16();
        b.command = *r.U16();
        const uint16_t state = *r.U16();
        const uint16_t style = *r.U16();
        b.labelStringId = *r.U16();
        b.reserved = *r.U16();
        b.popupIndex = *r.U16();
        // Both values are stored in a byte. Refusing the whole bar avoids silently cutting a value
        // such as 0x0104 down to 4.
        if (state > 0xFF || style > 0xFF) return std::nullopt;
        b.state = static_cast<uint8_t>(state);
        b.style = static_cast<uint8_t>(style);
        bar.buttons.push_back(b);
    }
    return bar;
}

}  // namespace kalvora::resources

// Parsers of the resource formats the window manager reads: dialog templates (DLGTEMPLATE, not
// the extended form), menus (MENUITEMTEMPLATEHEADER and items) and soft-key bars (SHMENUBAR
// raw data). They take outside bytes with their size, check every field against that size and
// answer nullopt for anything that is not a well-formed resource of their kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/window.h"

namespace kalvora::resources {

// Predefined control classes of a dialog item given as an ordinal.
inline constexpr uint16_t kClassButton = 0x0080;
inline constexpr uint16_t kClassEdit = 0x0081;
inline constexpr uint16_t kClassStatic = 0x0082;
inline constexpr uint16_t kClassListBox = 0x0083;
inline constexpr uint16_t kClassScrollBar = 0x0084;
inline constexpr uint16_t kClassComboBox = 0x0085;
// The atom of a predefined class given by name ("Edit", "BUTTON", ... ignoring ASCII case), as
// templates built by other compilers name them; 0 for any other class.
uint16_t PredefinedClassAtom(std::u16string_view name);

struct DialogItem {
    uint32_t style = 0, exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    int id = 0;                // the template's WORD taken as signed: 0xFFFF is -1
    std::u16string className;  // empty when given as an ordinal
    uint16_t classAtom = 0;    // kClassButton, kClassEdit, kClassStatic, ...; 0 when named
    std::u16string text;       // empty when given as an ordinal
    uint16_t textOrdinal = 0;  // a resource number (e.g. of an icon) in place of the text
    std::vector<uint8_t> creationData;
};

struct DialogTemplate {
    uint32_t style = 0, exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::u16string menu, className, title;
    uint16_t menuOrdinal = 0;   // menu given by number (menu then empty)
    uint16_t classOrdinal = 0;  // window class given as an atom (className then empty)
    uint16_t pointSize = 0;     // with DS_SETFONT only
    std::u16string faceName;
    std::vector<DialogItem> items;
};

// A plain DLGTEMPLATE of `size` bytes starting on a DWORD boundary. Item alignment is reckoned
// from the start of the template. Extended templates (DLGTEMPLATEEX) are refused.
std::optional<DialogTemplate> ParseDialogTemplate(const void* data, size_t size);
// The same for a template known only by its address, as DialogBoxIndirectParamW receives it:
// inside the program's embedded resources the bound is the resource the pointer lies in,
// elsewhere a generous bound (kUnsizedTemplateBound) on the assumption that the caller's
// template is well-formed. nullptr gives nullopt.
inline constexpr size_t kUnsizedTemplateBound = 256 * 1024;
// (Defined with the program module, in kalvora_host_resources.)
std::optional<DialogTemplate> ParseDialogTemplate(LPCDLGTEMPLATEW tmpl);
// The same, parsed once for a template of the program's own resources (the pointer stays valid
// for the process's life), else parsed into `own`. nullptr where it does not parse.
const DialogTemplate* ParsedDialogTemplate(LPCDLGTEMPLATEW tmpl, std::optional<DialogTemplate>& own);

// Menu item flags of the resource format.
inline constexpr uint16_t kMenuGrayed = 0x0001;
inline constexpr uint16_t kMenuChecked = 0x0008;
inline constexpr uint16_t kMenuPopup = 0x0010;
inline constexpr uint16_t kMenuEnd = 0x0080;

struct MenuItem {
    uint16_t id = 0;
    std::u16string text;
    uint16_t flags = 0;  // as in the resource, kMenuEnd masked off; a separator is id 0, no text
};
struct MenuPopup {
    std::u16string text;
    std::vector<MenuItem> items;
    uint16_t flags = 0;
};
struct Menu {
    std::vector<MenuPopup> popups;
    std::vector<MenuItem> items;  // top-level plain items
};

// A standard MENU resource: header version 0, items each ending its level with kMenuEnd.
// Popups nested inside popups are not supported by this model and are refused.
std::optional<Menu> ParseMenu(const void* data, size_t size);

struct SoftKeyButton {
    int16_t image = 0;
    uint16_t command = 0;
    uint8_t state = 0;
    uint8_t style = 0;
    uint16_t labelStringId = 0;
    uint16_t reserved = 0;
    uint16_t popupIndex = 0;  // index of a popup of the bar's menu, or NOMENU
};
struct SoftKeyBar {
    uint16_t menuId = 0;
    std::vector<SoftKeyButton> buttons;
};

// SHMENUBAR raw data: menu id, button count, then seven 16-bit words per button. The state and
// style words must fit a byte. Bytes after the last button are ignored.
std::optional<SoftKeyBar> ParseSoftKeyBar(const void* data, size_t size);

}  // namespace kalvora::resources

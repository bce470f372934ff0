// Soft-key bars: the bar of a dialog, read from its SHMENUBAR resource and its menu.
#pragma once

#include <string>
#include <vector>

#include "host/resources/templates.h"
#include "host/ui/internal.h"

namespace kalvora::ui {

struct SoftKeyBarState final : ClassData {
    resources::SoftKeyBar bar;
    resources::Menu menu;
    std::vector<std::u16string> labels;  // one per button
    // The items each button's popup shows (separators left out), one list per button: the menu
    // does not change once the bar is made, and a frame with the popup open reads them.
    std::vector<std::vector<resources::MenuItem>> popupItems;
    DWORD backOverride = 0;  // SHMBOF_* flags for VK_TBACK
};

// The soft-key bar of `dialog`, or null when it has none.
Window* BarOf(const Window& dialog);
// A bar's buttons, labels and menu (never null for a window BarOf returned).
const SoftKeyBarState* SoftKeysOf(const Window& bar);
// True when `dialog`'s bar has taken the Back key over (SHMBOF_NODEFAULT), so that Back reaches
// the dialog's fields: the input dialogs.
bool BackGoesToFields(const Window& dialog);

}  // namespace kalvora::ui

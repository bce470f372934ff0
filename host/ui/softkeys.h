// Soft-key bars: the bar of a dialog, read from its SHMENUBAR resource and its menu.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/resources/templates.h"
#include "host/ui/internal.h"

namespace kalvora::ui {

// What a bar shows, read from its resources: its buttons, their labels, and the items each
// button's popup shows (separators left out), one list per button. None of it changes once read,
// so every bar made from the same resources shares it.
struct SoftKeyBarContent {
    resources::SoftKeyBar bar;
    std::vector<std::u16string> labels;  // one per button
    std::vector<std::vector<resources::MenuItem>> popupItems;
};

struct SoftKeyBarState final : ClassData {
    explicit SoftKeyBarState(std::shared_ptr<const SoftKeyBarContent> shown)
        : content(std::move(shown)), bar(content->bar), labels(content->labels), popupItems(content->popupItems) {}
    const std::shared_ptr<const SoftKeyBarContent> content;
    const resources::SoftKeyBar& bar;
    const std::vector<std::u16string>& labels;
    const std::vector<std::vector<resources::MenuItem>>& popupItems;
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

/*
 * Derives a soft key's popup box from the bar's items and the current screen size on each call,
 * storing no geometry.
 */
#include "host/ui/popup.h"

#include <algorithm>

#include "host/ui/softkeys.h"

namespace kalvora::ui {

const std::vector<resources::MenuItem>& PopupItems(const Window& bar, int button) {
    // Static because callers get a reference, which must outlive the call.
    static const std::vector<resources::MenuItem> kNone;
    const SoftKeyBarState* keys = SoftKeysOf(bar);
    if (!keys || button < 0 || button >= static_cast<int>(keys->popupItems.size())) return kNone;
    return keys->popupItems[static_cast<size_t>(button)];
}

PopupBox PopupGeometry(const Window& bar, int button) {
    const auto& items = PopupItems(bar, button);
    int width = 0;
    for (const auto& item : items)
        width = std::max(width, static_cast<int>(item.text.size()) + 2);
    width += 2 + 1;  // frame, and a blank after the text
    const State& s = S();
    width = std::min(width, s.screenCols);
    // Leaves the title and soft-key rows free: on 20 rows, 3 items give height 5 and y 14, ending
    // just above row 19.
    const int height = std::min(static_cast<int>(items.size()) + 2, std::max(s.screenRows - 2, 0));
    const int x = button == 0 ? 0 : s.screenCols - width;
    const int y = s.screenRows - 1 - height;
    return PopupBox{x, std::max(y, 1), width, height};
}

}  // namespace kalvora::ui

// A soft key's popup menu: its items, and where it stands on the screen (drawn by the renderer,
// hit by clicks and walked by keys).
#pragma once

#include <vector>

#include "host/resources/templates.h"
#include "host/ui/internal.h"

namespace kalvora::ui {

struct PopupBox {
    int x, y, width, height;  // cells, frame included; items on rows y+1 .. y+height-2
};

// The items of the popup behind soft key `button` of `bar` (separators left out), kept by the
// bar for as long as it lives.
const std::vector<resources::MenuItem>& PopupItems(const Window& bar, int button);
PopupBox PopupGeometry(const Window& bar, int button);

}  // namespace kalvora::ui

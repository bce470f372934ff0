// The static control: text, left-aligned or centred, wrapped at blanks.

#include <algorithm>
#include <vector>

#include "host/resources/templates.h"
#include "host/screen/canvas.h"
#include "host/ui/internal.h"
#include "host/ui/window_class.h"

namespace kalvora::ui {

namespace {

// Splits text into rows of at most `width` cells, breaking at blanks where it can.
std::vector<std::u16string_view> Wrap(std::u16string_view text, int width) {
    // A width of zero or less gives no rows at all, which DrawStatic takes as nothing to draw.
    std::vector<std::u16string_view> rows;
    if (width <= 0) return rows;
    const size_t w = static_cast<size_t>(width);
    while (!text.empty()) {
        size_t nl = text.find(u'\n');
        std::u16string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        while (line.size() > w) {
            // Searching one cell past the width lets a blank right after a full row count as a
            // break: at width 5, "hello world" gives cut = 5 and the rows "hello" and "world".
            size_t cut = line.substr(0, w + 1).rfind(u' ');
            // A word longer than the row is cut at the width, as is a line whose sole blank in
            // reach is its first character; a cut of 0 would add an empty row.
            if (cut == std::u16string_view::npos || cut == 0) cut = w;
            rows.push_back(line.substr(0, cut));
            line.remove_prefix(cut);
            while (!line.empty() && line.front() == u' ')
                line.remove_prefix(1);
        }
        // Pushed even when empty, so a blank line in the text keeps its row.
        rows.push_back(line);
        if (nl == std::u16string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return rows;
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void DrawStatic(screen::Canvas& c, const Window& w, const DrawArea& a) {
    const bool center = (w.style & 0x0F) == SS_CENTER;
    auto rows = Wrap(w.text, a.width);
    if (rows.empty()) return;
    // At least one row, so a control with no height still shows its first line.
    const int available = std::max(a.height, 1);
    const int top = rows.size() == 1 || (w.style & SS_CENTERIMAGE) ? a.middle : a.y;
    for (size_t i = 0; i < rows.size() && static_cast<int>(i) < available; ++i) {
        const int len = std::min(static_cast<int>(rows[i].size()), a.width);
        const int x = center ? a.x + (a.width - len) / 2 : a.x;
        c.Text(x, top + static_cast<int>(i), rows[i], screen::Style::Normal, a.width);
    }
}

const BuiltinClass kStaticClass{
    WindowClass{.name = u"STATIC", .proc = StaticProc, .draw = DrawStatic, .atom = resources::kClassStatic}};

}  // namespace

}  // namespace kalvora::ui

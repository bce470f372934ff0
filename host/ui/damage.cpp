// Damage and refresh: what the window manager marks for drawing again, and when a frame is
// drawn (render.cpp) and shown. Beside the renderer, apart from the queue; the renderer only
// draws, and calls nothing here.

#include <algorithm>
#include <chrono>

#include "host/kernel/wait.h"
#include "host/ui/internal.h"
#include "host/ui/ui.h"

namespace kalvora::ui {

void Invalidate() {
    S().dirty = true;
    S().wholeScreen = true;
}

void MarkDirty() {
    S().dirty = true;
}

void InvalidateCells(int x, int y, int width, int height) {
    State& s = S();
    s.dirty = true;
    if (s.wholeScreen) return;
    if (s.damage.size() != static_cast<size_t>(s.screenRows))
        s.damage.assign(static_cast<size_t>(s.screenRows), {0, 0});
    const int x0 = std::max(x, 0), x1 = std::min(x + width, s.screenCols);
    if (x0 >= x1) return;
    for (int row = std::max(y, 0); row < std::min(y + height, s.screenRows); ++row) {
        auto& span = s.damage[static_cast<size_t>(row)];
        span = span.first >= span.second ? std::pair{x0, x1}
                                         : std::pair{std::min(span.first, x0), std::max(span.second, x1)};
    }
}

void InvalidateWindow(const Window& w) {
    if (S().wholeScreen) return MarkDirty();  // already all of it
    const std::optional<ScreenCells> r = WindowCells(w);
    if (!r) return Invalidate();
    InvalidateCells(r->x, r->y, r->width, r->height);
}

void RenderChanged(screen::Canvas& c) {
    State& s = S();
    const bool whole = s.wholeScreen || c.cols() != s.screenCols || c.rows() != s.screenRows;
    s.wholeScreen = false;
    if (whole) {
        s.damage.assign(static_cast<size_t>(s.screenRows), {0, 0});
        return Render(c);
    }
    // Drawn every time: the title, status and soft-key rows (the clock, notices, waits and the
    // labels have no window of their own).
    InvalidateCells(0, 0, s.screenCols, 1);
    InvalidateCells(0, s.screenRows - 2, s.screenCols, 2);
    // What was marked is taken, and the marks start again empty; both vectors are kept from
    // frame to frame for their capacity.
    std::vector<std::pair<int, int>>& damage = s.spareDamage;
    damage.assign(static_cast<size_t>(s.screenRows), {0, 0});
    damage.swap(s.damage);
    RenderDamaged(c, damage);
}

void Refresh(bool force) {
    State& s = S();
    if (!s.presenter || !s.dirty) return;
    // A forced frame (the loop's, before it waits) starts the slice that throttles the frames of
    // waits; it reads the clock only once it is out.
    if (!force && std::chrono::steady_clock::now() - s.lastFrame < wait::kSlice) return;
    if (!s.presenter->WantsFrames()) {
        s.lastFrame = std::chrono::steady_clock::now();
        s.presenter->Idle();
        return;
    }
    s.dirty = false;
    RenderChanged(s.frame);
    s.presenter->Present(s.frame);
    s.frame.Settle();
    s.lastFrame = std::chrono::steady_clock::now();
}

}  // namespace kalvora::ui

// The renderer: the window tree onto a canvas. It walks the window manager's own state, so it
// lives beside it; the canvas and the presenters know nothing of windows. Each control is drawn
// by its class's drawing routine; the renderer draws only what the window manager itself owns.
//
// Layout of the screen: row 0 the title bar (foreground title, device clock); the dialogs, bottom
// to top; the status row (what a blocking call waits for, with a progress bar, or else the host's
// notice) and the soft-key labels on the two bottom rows; an open popup menu above its soft key.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

#include "host/kernel/clock.h"
#include "host/kernel/notice.h"
#include "host/kernel/utf.h"
#include "host/kernel/wait.h"
#include "host/ui/internal.h"
#include "host/ui/popup.h"
#include "host/ui/softkeys.h"
#include "host/ui/ui.h"
#include "host/ui/window_class.h"

namespace kalvora::ui {

namespace {

using screen::Canvas;
using screen::Style;

struct CellRect {
    int x, y, width, height;
};

CellRect Cells(const RECT& r, int originX, int originY) {
    const int x0 = r.left / kCellWidth, y0 = r.top / kCellHeight;
    const int x1 = (r.right + kCellWidth - 1) / kCellWidth, y1 = (r.bottom + kCellHeight - 1) / kCellHeight;
    return CellRect{originX + x0, originY + y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

// The row a one-line control's text sits on: the one holding its vertical middle.
int MiddleRow(const RECT& r, int originY) {
    return originY + (r.top + r.bottom) / 2 / kCellHeight;
}

void Frame(Canvas& c, CellRect r, std::u16string_view title) {
    if (r.width < 2 || r.height < 2) return;
    const int right = r.x + r.width - 1, bottom = r.y + r.height - 1;
    for (int x = r.x + 1; x < right; ++x) {
        c.Put(x, r.y, U'─', Style::Frame);
        c.Put(x, bottom, U'─', Style::Frame);
    }
    for (int y = r.y + 1; y < bottom; ++y) {
        c.Put(r.x, y, U'│', Style::Frame);
        c.Put(right, y, U'│', Style::Frame);
    }
    c.Put(r.x, r.y, U'┌', Style::Frame);
    c.Put(right, r.y, U'┐', Style::Frame);
    c.Put(r.x, bottom, U'└', Style::Frame);
    c.Put(right, bottom, U'┘', Style::Frame);
    if (!title.empty() && r.width > 4) {
        c.Put(r.x + 1, r.y, U' ', Style::Frame);
        const int n = c.Text(r.x + 2, r.y, title, Style::Frame, r.width - 4);
        c.Put(r.x + 2 + n, r.y, U' ', Style::Frame);
    }
}

bool IsDialog(HWND h) {
    const auto& dialogs = S().dialogs;
    return std::find(dialogs.begin(), dialogs.end(), h) != dialogs.end();
}

// Where a control of dialog `d` is drawn: its cells, clipped to the dialog's client area.
CellRect ControlCells(const Window& d, const Window& w) {
    const CellRect outer = Cells(d.rect, 0, 0);
    const int ox = outer.x + d.border, oy = outer.y + d.border;
    const int clipRight = outer.x + outer.width - d.border, clipBottom = outer.y + outer.height - d.border;
    CellRect r = Cells(w.rect, ox, oy);
    r.width = std::min(r.width, clipRight - r.x);
    r.height = std::min(r.height, clipBottom - r.y);
    return r;
}

// Whether a rectangle of cells holds any damaged cell; everything is when there is no clip.
bool Damaged(const std::vector<std::pair<int, int>>* damage, CellRect r) {
    if (!damage) return true;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, static_cast<int>(damage->size())); ++y) {
        const auto& span = (*damage)[static_cast<size_t>(y)];
        if (span.first < span.second && span.first < r.x + r.width && r.x < span.second) return true;
    }
    return false;
}

// damage: null for the whole dialog, else only controls over damaged cells are drawn (the
// canvas is clipped to them).
void DrawDialog(Canvas& c, const Window& d, const std::vector<std::pair<int, int>>* damage = nullptr) {
    CellRect outer = Cells(d.rect, 0, 0);
    if (!Damaged(damage, outer)) return;
    c.Fill(outer.x, outer.y, outer.width, outer.height, U' ', Style::Normal);
    if (d.border) Frame(c, outer, d.caption ? std::u16string_view(d.text) : std::u16string_view());
    const int ox = outer.x + d.border, oy = outer.y + d.border;
    const int clipRight = outer.x + outer.width - d.border, clipBottom = outer.y + outer.height - d.border;
    const HWND focus = S().focus;
    for (HWND h : d.children) {
        const Window* w = Find(h);
        if (!w || !w->visible) continue;
        CellRect r = Cells(w->rect, ox, oy);
        r.width = std::min(r.width, clipRight - r.x);
        r.height = std::min(r.height, clipBottom - r.y);
        if (r.width <= 0 || r.height <= 0) continue;
        if (!w->cls || !w->cls->draw) continue;
        if (!Damaged(damage, r)) continue;
        const int middle = std::min(MiddleRow(w->rect, oy), clipBottom - 1);
        if (h == focus) c.caret.reset();  // the control places it again
        w->cls->draw(c, *w, DrawArea{r.x, r.y, r.width, r.height, middle, ox, oy, h == focus});
    }
}

// The title bar's clock, "HH:MM" of the device clock's local time. The text is kept with the
// stretch of device time it holds for (up to the next local minute), so that a frame within it
// costs no time conversion; a clock set elsewhere in time falls outside and is converted anew.
std::string_view TitleClock() {
    using namespace std::chrono;
    auto& [from, until, text] = S().titleClock;
    // DeviceNow saturates at time_point's ends; a minute's rounding there stays inside them.
    using Point = system_clock::time_point;
    const Point now = std::clamp(kernel::DeviceNow(), Point::min() + minutes(2), Point::max() - minutes(2));
    if (now < from || now >= until) {
        const auto second = floor<seconds>(now);
        const std::time_t t = static_cast<std::time_t>(second.time_since_epoch().count());
        std::tm local{};
        localtime_r(&t, &local);
        std::snprintf(text.data(), text.size(), "%02d:%02d", local.tm_hour, local.tm_min);
        from = second;
        until = second + seconds(60 - std::clamp(local.tm_sec, 0, 59));
    }
    return std::string_view(text.data());
}

void DrawTitle(Canvas& c, const Window* fg) {
    c.Fill(0, 0, c.cols(), 1, U' ', Style::Title);
    std::u16string_view title;
    for (auto it = S().dialogs.rbegin(); it != S().dialogs.rend(); ++it)
        if (const Window* w = Find(*it); w && !w->text.empty()) {
            title = w->text;
            break;
        }
    (void)fg;
    int clockX = std::max(c.cols() - 6, 0);
    c.Text(clockX, 0, TitleClock(), Style::Title, 5);
    // The host's tag ("emulator") sits left of the clock, when the title leaves room for it.
    const std::string& tag = kalvora::notice::Tag();
    const int tagX = clockX - 1 - static_cast<int>(tag.size()) - 2;
    if (!tag.empty() && tagX > 1 + static_cast<int>(title.size())) {
        c.Put(tagX, 0, U'[', Style::Title);
        c.Text(tagX + 1, 0, std::string_view(tag), Style::Title, static_cast<int>(tag.size()));
        c.Put(tagX + 1 + static_cast<int>(tag.size()), 0, U']', Style::Title);
        clockX = tagX;
    }
    c.Text(1, 0, title, Style::Title, std::max(clockX - 2, 0));
}

// An input dialog starts with no field focused: the status row says how to reach one, as long as
// none has the focus.
void DrawFieldHint(Canvas& c, int row) {
    const Window* fg = Foreground();
    if (!fg || !BackGoesToFields(*fg) || TabStops(*fg).empty()) return;
    if (const Window* focus = Find(S().focus); focus && focus->parent == fg->handle) return;
    c.Fill(0, row, c.cols(), 1, U' ', Style::Status);
    c.Text(0, row, std::string_view("Down or Tab: go to a field"), Style::Status, c.cols());
}

void DrawStatus(Canvas& c) {
    const int row = c.rows() - 2;
    if (row < 1) return;
    // A close request not taken yet: the program is inside a long call and reads no input. Say
    // what a second one does.
    if (kalvora::wait::CloseRequested() && !S().closeTaken) {
        c.Fill(0, row, c.cols(), 1, U' ', Style::Status);
        c.Text(0, row, std::string_view("Ctrl-C again to quit now (closing after this step)"), Style::Status, c.cols());
        return;
    }
    const auto& wait = kalvora::wait::Current();
    if (wait.what.empty()) {
        if (kalvora::notice::Current().empty()) return DrawFieldHint(c, row);
        // Too long for the row: shortened by the notice's own rule, with a mark (notice.h).
        const std::u16string notice = kalvora::kernel::FromUtf8(kalvora::notice::Fitted(static_cast<size_t>(c.cols())));
        c.Fill(0, row, c.cols(), 1, U' ', Style::Status);
        c.Text(0, row, std::u16string_view(notice), Style::Status, c.cols());
        return;
    }
    using namespace std::chrono;
    const auto elapsed = duration_cast<milliseconds>(kalvora::wait::Clock::now() - wait.started);
    const auto total = duration_cast<milliseconds>(wait.total);
    const long totalS = static_cast<long>((total.count() + 999) / 1000);
    const long elapsedS = std::min(static_cast<long>(elapsed.count() / 1000), totalS);
    char count[32];
    std::snprintf(count, sizeof count, " %ld/%ld s", elapsedS, totalS);
    c.Fill(0, row, c.cols(), 1, U' ', Style::Status);
    int x = c.Text(0, row, std::string_view(wait.what), Style::Status, c.cols());
    x += c.Text(x, row, std::string_view(count), Style::Status, c.cols() - x);
    const int barWidth = c.cols() - x - 3;
    if (barWidth >= 4 && total.count() > 0) {
        const int filled =
            static_cast<int>(std::min<long long>(elapsed.count(), total.count()) * barWidth / total.count());
        c.Put(x + 1, row, U'[', Style::Status);
        for (int i = 0; i < barWidth; ++i)
            c.Put(x + 2 + i, row, i < filled ? U'█' : U'·', i < filled ? Style::Progress : Style::Status);
        c.Put(x + 2 + barWidth, row, U']', Style::Status);
    }
}

void DrawSoftKeys(Canvas& c, const Window* fg) {
    const int row = c.rows() - 1;
    if (row < 1) return;
    c.Fill(0, row, c.cols(), 1, U' ', Style::Normal);
    const Window* bar = fg ? BarOf(*fg) : nullptr;
    if (!bar) return;
    const auto& labels = SoftKeysOf(*bar)->labels;
    const int half = c.cols() / 2;
    if (!labels.empty()) c.Text(0, row, labels[0], Style::SoftKey, half);
    if (labels.size() > 1) {
        const int len = std::min(static_cast<int>(labels[1].size()), half);
        c.Text(c.cols() - len, row, labels[1], Style::SoftKey, len);
    }
}

void DrawPopup(Canvas& c) {
    const auto& popup = S().popup;
    if (!popup) return;
    const Window* bar = Find(popup->bar);
    if (!bar) return;
    const auto& items = PopupItems(*bar, popup->button);
    const PopupBox box = PopupGeometry(*bar, popup->button);
    c.Fill(box.x, box.y, box.width, box.height, U' ', Style::Popup);
    Frame(c, CellRect{box.x, box.y, box.width, box.height}, u"");
    for (int i = 0; i < static_cast<int>(items.size()) && i < box.height - 2; ++i) {
        const Style style = i == popup->selected ? Style::Selected : Style::Popup;
        c.Fill(box.x + 1, box.y + 1 + i, box.width - 2, 1, U' ', style);
        // The item's number (the first nine have one) and its text.
        const char number[2] = {i < 9 ? static_cast<char>('1' + i) : ' ', ' '};
        const int n = c.Text(box.x + 1, box.y + 1 + i, std::string_view(number, 2), style, box.width - 2);
        c.Text(box.x + 1 + n, box.y + 1 + i, items[static_cast<size_t>(i)].text, style, box.width - 2 - n);
    }
}

// The dialogs, bottom to top (only their controls over `damage`, when given), then the bars and
// an open popup, which hides the caret; the focused control's caret is kept for later frames.
void DrawScreen(Canvas& c, const std::vector<std::pair<int, int>>* damage) {
    State& s = S();
    const Window* fg = Foreground();
    for (HWND h : s.dialogs)
        if (const Window* d = Find(h); d && d->visible) DrawDialog(c, *d, damage);
    s.caret = c.caret;
    DrawTitle(c, fg);
    DrawStatus(c);
    DrawSoftKeys(c, fg);
    DrawPopup(c);
    if (s.popup) c.caret.reset();
}

}  // namespace

std::optional<ScreenCells> WindowCells(const Window& w) {
    if (IsDialog(w.handle)) {
        const CellRect r = Cells(w.rect, 0, 0);
        return ScreenCells{r.x, r.y, r.width, r.height};
    }
    const Window* d = Find(w.parent);
    if (!d || !IsDialog(d->handle)) return std::nullopt;
    const CellRect r = ControlCells(*d, w);
    return ScreenCells{r.x, r.y, r.width, r.height};
}

void RenderDamaged(Canvas& c, const std::vector<std::pair<int, int>>& damage) {
    c.SetClip(damage);
    c.Fill(0, 0, c.cols(), c.rows(), U' ', Style::Normal);
    c.caret = S().caret;
    DrawScreen(c, &damage);
    c.ClearClip();
}

void Render(Canvas& c) {
    const State& s = S();
    if (c.cols() != s.screenCols || c.rows() != s.screenRows)
        c.Resize(s.screenCols, s.screenRows);
    else
        c.Fill(0, 0, c.cols(), c.rows(), U' ', Style::Normal);
    c.caret.reset();
    DrawScreen(c, nullptr);
}

}  // namespace kalvora::ui

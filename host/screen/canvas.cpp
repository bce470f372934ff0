/*
 * Cells are written through three paths, Put, Fill and the two Text overloads, which share Write.
 * Each path limits itself to the grid and the current clip, then widens the row's written span
 * through Mark. Resize and Settle restart those spans and take a new epoch, so a presenter can
 * tell which earlier state the spans count from. RowText and ToText read the grid back as UTF-8.
 */
#include "host/screen/canvas.h"

#include <algorithm>

namespace kalvora::screen {

void Canvas::Resize(int cols, int rows) {
    cols_ = std::max(cols, 0);
    rows_ = std::max(rows, 0);
    cells_.assign(static_cast<size_t>(cols_) * rows_, Cell{});
    clip_.clear();
    caret.reset();
    // Every column counts as written, because no cell of the new grid can be assumed to match an
    // earlier frame.
    written_.assign(static_cast<size_t>(rows_), {0, cols_});
    epoch_ = NextEpoch();
    settledFrom_ = kNeverSettled;
}

void Canvas::Settle() {
    written_.assign(static_cast<size_t>(rows_), {0, 0});
    // The old epoch must be kept before a new one is taken: at epoch 5, settledFrom_ becomes 5 and
    // epoch_ a later number.
    settledFrom_ = epoch_;
    epoch_ = NextEpoch();
}

void Canvas::SetClip(const std::vector<std::pair<int, int>>& spans) {
    clip_.assign(spans.begin(), spans.end());  // into the capacity of the last clip
    // Rows that `spans` leaves out get an empty span and so take no writes.
    clip_.resize(static_cast<size_t>(rows_), {0, 0});
}

void Canvas::Put(int x, int y, char32_t ch, Style style) {
    if (!Contains(x, y)) return;
    if (!clip_.empty() && (x < clip_[static_cast<size_t>(y)].first || x >= clip_[static_cast<size_t>(y)].second))
        return;
    cells_[static_cast<size_t>(y) * cols_ + x] = Cell{ch, style};
    Mark(y, x, x + 1);
}

std::pair<int, int> Canvas::Columns(int y, int x0, int x1) const {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, cols_);
    if (!clip_.empty()) {
        x0 = std::max(x0, clip_[static_cast<size_t>(y)].first);
        x1 = std::min(x1, clip_[static_cast<size_t>(y)].second);
    }
    // The result may be reversed when nothing overlaps, so callers test x0 < x1 before they mark.
    return {x0, x1};
}

void Canvas::Fill(int x, int y, int width, int height, char32_t ch, Style style) {
    const int y0 = std::max(y, 0), y1 = std::min(y + height, rows_);
    const Cell value{ch, style};
    for (int row = y0; row < y1; ++row) {
        const auto [x0, x1] = Columns(row, x, x + width);
        if (x0 >= x1) continue;
        Mark(row, x0, x1);
        Cell* first = &cells_[static_cast<size_t>(row) * cols_];
        FillCells(first + x0, first + x1, value);
    }
}

// Text is written where it lies within the row's columns; every character still counts as
// written for the caller.
template <typename Next>
int Canvas::Write(int x, int y, int count, Style style, Next next) {
    if (count <= 0) return 0;
    if (y < 0 || y >= rows_) {
        for (int i = 0; i < count; ++i)
            next();
        return count;
    }
    const auto [x0, x1] = Columns(y, x, x + count);
    Cell* row = &cells_[static_cast<size_t>(y) * cols_];
    // Clipped characters are still drawn from next(), which keeps the rest in place: with x = -2
    // and count = 5, unclipped on a wide row, the third character lands in column 0.
    for (int i = 0; i < count; ++i) {
        const char32_t ch = next();
        if (x + i >= x0 && x + i < x1) row[x + i] = Cell{ch, style};
    }
    if (x0 < x1) Mark(y, x0, x1);
    return count;
}

int Canvas::Text(int x, int y, std::u16string_view text, Style style, int maxWidth) {
    // One cell per code point: count them first, within maxWidth.
    int count = 0;
    size_t end = 0;
    while (end < text.size() && count < maxWidth) {
        kernel::NextCodePoint(text, end);
        ++count;
    }
    size_t i = 0;
    return Write(x, y, count, style, [&] {
        char32_t ch = kernel::NextCodePoint(text, i);
        return ch < 0x20 || ch == 0x7F ? U' ' : ch;
    });
}

int Canvas::Text(int x, int y, std::string_view ascii, Style style, int maxWidth) {
    // A negative maxWidth becomes 0 before the cast, which would otherwise turn it into a huge
    // limit.
    const int count = static_cast<int>(std::min<size_t>(ascii.size(), static_cast<size_t>(std::max(maxWidth, 0))));
    size_t i = 0;
    return Write(x, y, count, style, [&] {
        const unsigned char ch = static_cast<unsigned char>(ascii[i++]);
        return ch < 0x20 || ch >= 0x7F ? U' ' : static_cast<char32_t>(ch);
    });
}

std::string Canvas::RowText(int y) const {
    std::string out;
    if (y < 0 || y >= rows_) return out;
    for (int x = 0; x < cols_; ++x)
        AppendUtf8(out, at(x, y).ch);
    return out;
}

std::string Canvas::ToText() const {
    std::string out;
    for (int y = 0; y < rows_; ++y) {
        if (y) out += '\n';
        out += RowText(y);
    }
    return out;
}

}  // namespace kalvora::screen

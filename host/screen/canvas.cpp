#include "host/screen/canvas.h"

#include <algorithm>

namespace kalvora::screen {

void Canvas::Resize(int cols, int rows) {
    cols_ = std::max(cols, 0);
    rows_ = std::max(rows, 0);
    cells_.assign(static_cast<size_t>(cols_) * rows_, Cell{});
    clip_.clear();
    caret.reset();
}

void Canvas::SetClip(std::vector<std::pair<int, int>> spans) {
    spans.resize(static_cast<size_t>(rows_), {0, 0});
    clip_ = std::move(spans);
}

void Canvas::Put(int x, int y, char32_t ch, Style style) {
    if (!Contains(x, y)) return;
    if (!clip_.empty() && (x < clip_[static_cast<size_t>(y)].first || x >= clip_[static_cast<size_t>(y)].second))
        return;
    cells_[static_cast<size_t>(y) * cols_ + x] = Cell{ch, style};
}

void Canvas::Fill(int x, int y, int width, int height, char32_t ch, Style style) {
    const int y0 = std::max(y, 0), y1 = std::min(y + height, rows_);
    for (int row = y0; row < y1; ++row) {
        int x0 = std::max(x, 0), x1 = std::min(x + width, cols_);
        if (!clip_.empty()) {
            x0 = std::max(x0, clip_[static_cast<size_t>(row)].first);
            x1 = std::min(x1, clip_[static_cast<size_t>(row)].second);
        }
        if (x0 >= x1) continue;
        std::fill(cells_.begin() + static_cast<ptrdiff_t>(row) * cols_ + x0,
                  cells_.begin() + static_cast<ptrdiff_t>(row) * cols_ + x1, Cell{ch, style});
    }
}

int Canvas::Text(int x, int y, std::u16string_view text, Style style, int maxWidth) {
    int written = 0;
    for (size_t i = 0; i < text.size() && written < maxWidth;) {
        char32_t ch = kernel::NextCodePoint(text, i);
        if (ch < 0x20 || ch == 0x7F) ch = U' ';
        Put(x + written, y, ch, style);
        ++written;
    }
    return written;
}

int Canvas::Text(int x, int y, std::string_view ascii, Style style, int maxWidth) {
    int written = 0;
    for (size_t i = 0; i < ascii.size() && written < maxWidth; ++i, ++written) {
        const unsigned char ch = static_cast<unsigned char>(ascii[i]);
        Put(x + written, y, ch < 0x20 || ch >= 0x7F ? U' ' : ch, style);
    }
    return written;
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

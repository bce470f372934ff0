// The screen as a grid of cells. The renderer draws the window tree onto a canvas; presenters
// show it (terminal) or print it (headless). Cells hold one character each; styles are abstract
// and each presenter maps them to what its output can show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/kernel/utf.h"

namespace kalvora::screen {

enum class Style : uint8_t {
    Normal,    // log and dialog text
    Title,     // title bar (row 0)
    Frame,     // a dialog's border and caption
    Field,     // an edit box's text area
    Selected,  // the chosen popup item, selected text in an edit box
    SoftKey,   // soft-key labels on the bottom row
    Status,    // the status row above the soft keys (waits, progress)
    Progress,  // the filled part of a progress bar
    Popup,     // a popup menu's items
};

struct Cell {
    char32_t ch = U' ';
    Style style = Style::Normal;
    bool operator==(const Cell&) const = default;
};

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

class Canvas {
public:
    Canvas() = default;
    Canvas(int cols, int rows) { Resize(cols, rows); }

    void Resize(int cols, int rows);
    int cols() const { return cols_; }
    int rows() const { return rows_; }

    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < cols_ && y < rows_; }
    const Cell& at(int x, int y) const { return cells_[static_cast<size_t>(y) * cols_ + x]; }
    // Writes one cell; outside the canvas nothing happens.
    void Put(int x, int y, char32_t ch, Style style);
    // Fills a rectangle (clipped to the canvas).
    void Fill(int x, int y, int width, int height, char32_t ch, Style style);
    // Writes UTF-16 text from (x, y), at most maxWidth cells, clipped to the canvas. Returns cells
    // written. Control characters show as spaces.
    int Text(int x, int y, std::u16string_view text, Style style, int maxWidth);
    int Text(int x, int y, std::string_view ascii, Style style, int maxWidth);

    // Limits every write to one span of columns per row, [first, second), until the clip is
    // cleared; a row whose span is empty takes no writes. `spans` has one entry per row.
    void SetClip(std::vector<std::pair<int, int>> spans);
    void ClearClip() { clip_.clear(); }

    // Where the terminal cursor belongs (the caret of the focused edit box), if anywhere.
    std::optional<Point> caret;

    // The canvas as UTF-8 text: one line per row, trailing blanks kept, rows joined by '\n'.
    std::string ToText() const;
    // One row as UTF-8.
    std::string RowText(int y) const;

private:
    int cols_ = 0;
    int rows_ = 0;
    std::vector<Cell> cells_;
    std::vector<std::pair<int, int>> clip_;  // empty: no clip
};

using kernel::AppendUtf8;

}  // namespace kalvora::screen

// The screen as a grid of cells. The renderer draws the window tree onto a canvas; presenters
// show it (terminal) or print it (headless). Cells hold one character each; styles are abstract
// and each presenter maps them to what its output can show.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
    uint8_t unused[3] = {};  // always zero: no padding, so that rows of cells compare as bytes
    friend bool operator==(const Cell& a, const Cell& b) { return a.ch == b.ch && a.style == b.style; }
};
static_assert(sizeof(Cell) == sizeof(uint64_t) && std::has_unique_object_representations_v<Cell>);

// Writes `value` into [first, last). The cell is made one word once: assigned as a struct in
// each step, it would be stored field by field and read back whole, a stalled load each time.
inline void FillCells(Cell* first, Cell* last, Cell value) {
    const uint64_t word = std::bit_cast<uint64_t>(value);
    for (; first != last; ++first)
        std::memcpy(static_cast<void*>(first), &word, sizeof word);
}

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
    void SetClip(const std::vector<std::pair<int, int>>& spans);
    void ClearClip() { clip_.clear(); }

    // Where the terminal cursor belongs (the caret of the focused edit box), if anywhere.
    std::optional<Point> caret;

    // The columns of row y written since the canvas was made, resized or last settled,
    // [first, second), empty when none: the only cells that can differ from the canvas as it
    // was when it was settled.
    std::pair<int, int> Written(int y) const { return written_[static_cast<size_t>(y)]; }
    // Forgets what was written: called right after the canvas was presented, so that what it
    // holds now is what the presenter showed. Each canvas state has an epoch of its own;
    // SettledFrom() is the epoch the written marks count from (none for a canvas never
    // settled), so that a presenter that showed that epoch need compare only the written cells.
    void Settle();
    uint64_t Epoch() const { return epoch_; }
    uint64_t SettledFrom() const { return settledFrom_; }
    static constexpr uint64_t kNeverSettled = 0;

    // The canvas as UTF-8 text: one line per row, trailing blanks kept, rows joined by '\n'.
    std::string ToText() const;
    // One row as UTF-8.
    std::string RowText(int y) const;

private:
    int cols_ = 0;
    int rows_ = 0;
    std::vector<Cell> cells_;
    std::vector<std::pair<int, int>> clip_;     // empty: no clip
    std::vector<std::pair<int, int>> written_;  // one span a row
    uint64_t epoch_ = NextEpoch();
    uint64_t settledFrom_ = kNeverSettled;

    // The columns of [x0, x1) on row y that take writes: within the canvas and the clip.
    std::pair<int, int> Columns(int y, int x0, int x1) const;
    template <typename Next>
    int Write(int x, int y, int count, Style style, Next next);
    void Mark(int y, int x0, int x1) {
        auto& span = written_[static_cast<size_t>(y)];
        if (span.first >= span.second)
            span = {x0, x1};
        else
            span = {std::min(span.first, x0), std::max(span.second, x1)};
    }
    static uint64_t NextEpoch() {
        static std::atomic<uint64_t> last{kNeverSettled};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }
};

using kernel::AppendUtf8;

}  // namespace kalvora::screen

#include "host/screen/terminal/encoder.h"

#include <wchar.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

namespace kalvora::screen::terminal {

char LineDrawingLetter(char32_t ch) {
    switch (ch) {
    case U'─':
    case U'━':
    case U'═': return 'q';
    case U'│':
    case U'┃':
    case U'║': return 'x';
    case U'┌':
    case U'┏':
    case U'╔':
    case U'╭': return 'l';
    case U'┐':
    case U'┓':
    case U'╗':
    case U'╮': return 'k';
    case U'└':
    case U'┗':
    case U'╚':
    case U'╰': return 'm';
    case U'┘':
    case U'┛':
    case U'╝':
    case U'╯': return 'j';
    case U'├':
    case U'╠': return 't';
    case U'┤':
    case U'╣': return 'u';
    case U'┬':
    case U'╦': return 'w';
    case U'┴':
    case U'╩': return 'v';
    case U'┼':
    case U'╬': return 'n';
    case U'█': return '0';
    case U'░':
    case U'▒':
    case U'▓': return 'a';
    case U'▲': return '-';
    case U'▼': return '.';
    case U'·': return '~';
    default: return 0;
    }
}

std::string ShorterLook(const std::string& bytes, bool keepG0) {
    std::vector<std::string> params;  // one attribute each: 38;5;n and the like stay together
    std::string designation;
    size_t i = 0;
    while (i < bytes.size()) {
        if (bytes.compare(i, 3, "\x1b(B") == 0) {
            // The character set and the attributes are separate states: order does not matter.
            if (keepG0) designation = "\x1b(B";
            i += 3;
            continue;
        }
        if (bytes.compare(i, 2, "\x1b[") != 0) return bytes;
        const size_t end = bytes.find_first_not_of("0123456789;", i + 2);
        if (end == std::string::npos || bytes[end] != 'm') return bytes;
        std::vector<std::string> fields;
        for (size_t at = i + 2;;) {
            const size_t semi = bytes.find(';', at);
            fields.push_back(bytes.substr(at, (semi < end ? semi : end) - at));
            if (semi >= end) break;
            at = semi + 1;
        }
        for (size_t f = 0; f < fields.size(); ++f) {
            std::string one = fields[f].empty() ? "0" : fields[f];
            if ((one == "38" || one == "48" || one == "58") && f + 1 < fields.size()) {
                const size_t extra = fields[f + 1] == "5" ? 2 : fields[f + 1] == "2" ? 4 : 0;
                if (extra == 0 || f + extra >= fields.size()) return bytes;
                for (size_t e = 1; e <= extra; ++e)
                    one += ";" + fields[f + e];
                f += extra;
            }
            if (one == "0") params.clear();
            params.push_back(std::move(one));
        }
        i = end + 1;
    }
    if (params.size() > 16) return bytes;  // terminals keep a bounded number of parameters
    std::string out = designation;
    if (params.empty()) return out;
    out += "\x1b[";
    for (size_t p = 0; p < params.size(); ++p) {
        if (p > 0) out += ';';
        if (!(p == 0 && params[p] == "0" && params.size() == 1)) out += params[p];
    }
    out += 'm';
    return out.size() < bytes.size() ? out : bytes;
}

FrameEncoder::FrameEncoder(Capabilities caps, Point size) : caps_(std::move(caps)), size_(size) {
    // Between two known looks a change is sent in its shorter form. G0 is ASCII already between
    // two looks without the line-drawing set: the screen's clearing designated it, and a change
    // out of that set designates it again.
    const size_t looks = static_cast<size_t>(caps_.looks);
    caps_.change.resize(looks * looks);
    caps_.altCharset.resize(looks, false);
    shorter_.resize(looks * looks);
    for (size_t from = 0; from < looks; ++from)
        for (size_t to = 0; to < looks; ++to) {
            const bool keepG0 = !caps_.utf8 || caps_.altCharset[from] || caps_.altCharset[to];
            shorter_[from * looks + to] = ShorterLook(caps_.change[from * looks + to], keepG0);
        }
}

void FrameEncoder::Resize(Point size) {
    size_ = size;
    shown_.clear();  // the terminal may have reflowed or cleared what it showed: all anew
    moves_.clear();
    rights_.clear();
    at_ = {-1, -1};
    look_ = kUnknown;  // a suspension reset the attributes, and others may have set them since
    started_ = true;
    cursorKnown_ = false;
}

void FrameEncoder::MoveTo(int x, int y) {
    if (at_.x == x && at_.y == y) return;
    const Point from = at_;
    at_ = {x, y};
    if (x < 0 || y < 0 || x >= size_.x || y >= size_.y || moves_.size() != static_cast<size_t>(size_.x) * size_.y) {
        *frame_ += caps_.cursorTo(x, y);
        return;
    }
    std::string& move = moves_[static_cast<size_t>(y) * static_cast<size_t>(size_.x) + static_cast<size_t>(x)];
    if (move.empty()) move = caps_.cursorTo(x, y);
    // From a known place, the start of the next row or a place further on the same row is
    // often nearer with a relative move: carriage return and line feed (no scrolling: not
    // from the bottom row), or a move right by a count.
    if (from.x >= 0 && from.y >= 0) {
        if (x == 0 && y == from.y + 1 && !caps_.returnDown.empty() && caps_.returnDown.size() < move.size()) {
            *frame_ += caps_.returnDown;
            return;
        }
        if (y == from.y && x > from.x && caps_.right) {
            if (rights_.size() != static_cast<size_t>(size_.x) + 1)
                rights_.assign(static_cast<size_t>(size_.x) + 1, {});
            std::string& right = rights_[static_cast<size_t>(x - from.x)];
            if (right.empty()) right = caps_.right(x - from.x);
            if (!right.empty() && right.size() < move.size()) {
                *frame_ += right;
                return;
            }
        }
    }
    *frame_ += move;
}

void FrameEncoder::SetLook(int look) {
    if (look == look_) return;
    const size_t looks = static_cast<size_t>(caps_.looks);
    if (look_ == kUnknown) {
        // From a look set whole, the change sent whole.
        if (!std::exchange(started_, true)) {
            *frame_ += caps_.firstLook;
            look_ = caps_.styleLook[static_cast<size_t>(Style::Normal)];
        } else {
            *frame_ += caps_.resetLook;
            look_ = 0;
        }
        if (look != look_) *frame_ += caps_.change[static_cast<size_t>(look_) * looks + static_cast<size_t>(look)];
    } else {
        *frame_ += shorter_[static_cast<size_t>(look_) * looks + static_cast<size_t>(look)];
    }
    look_ = look;
}

// wcwidth, remembered: a frame draws the same few characters (the box's lines) many times.
int FrameEncoder::Width(char32_t ch) {
    auto& [known, width] = widths_[ch % widths_.size()];
    if (known != ch) {
        known = ch;
        width = static_cast<int8_t>(wcwidth(static_cast<wchar_t>(ch)));
    }
    return width;
}

namespace {

// Where the terminal's character set has no room for them, the typographic characters of the
// host's notices and of the program's code page shown as the ASCII that means the same in one
// column: a notice cut short still ends in a mark ("~"), a quotation still in quotes.
char AsciiStandIn(char32_t ch) {
    switch (ch) {
    case U'\u00A0': return ' ';
    case U'\u2013':
    case U'\u2014': return '-';
    case U'\u2018':
    case U'\u2019':
    case U'\u201A': return '\'';
    case U'\u201C':
    case U'\u201D':
    case U'\u201E': return '"';
    case U'\u2022': return '*';
    case U'\u2026': return '~';
    case U'\u2039': return '<';
    case U'\u203A': return '>';
    default: return 0;
    }
}

}  // namespace

void FrameEncoder::EncodeCell(int x, int y, const Cell& cell) {
    const size_t style = static_cast<size_t>(cell.style) < caps_.styleLook.size() ? static_cast<size_t>(cell.style) : 0;
    const char32_t ch = cell.ch;
    int look = caps_.styleLook[style];
    char glyph = 0;  // the one byte that shows the cell, 0 for the character in UTF-8
    if (ch >= 0x20 && ch < 0x7F) {
        glyph = static_cast<char>(ch);
    } else if (caps_.utf8 && ch >= 0xA0 && Width(ch) == 1) {
        // sent as UTF-8
    } else if (const char letter = caps_.utf8 ? 0 : LineDrawingLetter(ch);
               letter != 0 && caps_.lineGlyphs[static_cast<unsigned char>(letter)].byte != 0) {
        // Line drawing through the terminal's alternate character set (or its ASCII stand-ins
        // where it has none).
        const Capabilities::LineGlyph line = caps_.lineGlyphs[static_cast<unsigned char>(letter)];
        if (line.alternate) look = caps_.lineLook[style];
        glyph = line.byte;
    } else if (const char standIn = caps_.utf8 ? 0 : AsciiStandIn(ch); standIn != 0) {
        glyph = standIn;
    } else {
        // One cell, one column: what cannot be shown in one column is a placeholder.
        glyph = ch < 0x20 ? ' ' : '?';
    }
    if (at_.x != x || at_.y != y) MoveTo(x, y);
    SetLook(look);
    if (glyph)
        *frame_ += glyph;
    else
        AppendUtf8(*frame_, ch);
    // After the last column the cursor's place differs between terminals: ask again.
    at_ = x + 1 < size_.x ? Point{x + 1, y} : Point{-1, -1};
}

// A run of one printable ASCII character in one look, from (x, y) on, sent as the character
// and a count where the terminal repeats characters and that is shorter. Returns the cells
// written, 0 when it was not worth it.
// `same`: how many cells from (x, y) on hold the same character in the same look (the cells
// after it begin shorter runs of it, no more worth encoding as a run).
int FrameEncoder::EncodeRun(int x, int y, const Cell* row, int& same) {
    constexpr int kShortest = 8;
    constexpr int kShortestErase = 3;
    const Cell cell = row[x];
    same = 1;
    if (cell.ch < 0x20 || cell.ch >= 0x7F) return 0;
    int end = x + 1;
    const int last = caps_.skipLastCell && y == size_.y - 1 ? size_.x - 1 : size_.x;
    while (end < last && row[end] == cell)
        ++end;
    const int n = same = end - x;
    const size_t style = static_cast<size_t>(cell.style) < caps_.styleLook.size() ? static_cast<size_t>(cell.style) : 0;
    const int look = caps_.styleLook[style];
    Cell* shownRow = &shown_[static_cast<size_t>(y) * static_cast<size_t>(size_.x)];
    // Blanks to the end of the row in the terminal's own colours: erased, and the cursor stays
    // where it is (known, for the next move).
    if (cell.ch == U' ' && end == size_.x && n >= kShortestErase && look == 0 && !caps_.clearToEnd.empty()) {
        MoveTo(x, y);
        SetLook(look);
        *frame_ += caps_.clearToEnd;
        FillCells(shownRow + x, shownRow + end, cell);
        return n;
    }
    if (!caps_.repeat || n < kShortest) return 0;
    MoveTo(x, y);
    SetLook(look);
    *frame_ += caps_.repeat(static_cast<char>(cell.ch), n);
    FillCells(shownRow + x, shownRow + end, cell);
    at_ = end < size_.x ? Point{end, y} : Point{-1, -1};
    return n;
}

void FrameEncoder::Encode(const Canvas& shownCanvas, std::string& out) {
    if (shownCanvas.cols() == size_.x && shownCanvas.rows() == size_.y) {
        frame_ = &out;
        EncodeCanvas(shownCanvas, false);
        frame_ = nullptr;
        return;
    }
    // A canvas of another size (a new size on its way): what it shares with the screen, the
    // rest blank.
    Canvas fitted;
    fitted.Resize(size_.x, size_.y);
    for (int y = 0; y < std::min(size_.y, shownCanvas.rows()); ++y)
        for (int x = 0; x < std::min(size_.x, shownCanvas.cols()); ++x)
            fitted.Put(x, y, shownCanvas.at(x, y).ch, shownCanvas.at(x, y).style);
    fitted.caret = shownCanvas.caret;
    frame_ = &out;
    EncodeCanvas(fitted, true);
    frame_ = nullptr;
}

void FrameEncoder::EncodeCanvas(const Canvas& canvas, bool fitted) {
    const int normal = caps_.styleLook[static_cast<size_t>(Style::Normal)];
    const size_t cells = static_cast<size_t>(std::max(size_.x, 0)) * static_cast<size_t>(std::max(size_.y, 0));
    const bool newScreen = shown_.size() != cells;
    if (newScreen) {
        // A new screen: clear it, then everything that is not blank is drawn.
        SetLook(normal);
        *frame_ += caps_.clearScreen;
        // G0 designated ASCII once here, where the description's reset does so: the look
        // changes after it leave that out (ShorterLook).
        if (caps_.utf8 && caps_.designateAscii) *frame_ += "\x1b(B";
        at_ = {0, 0};
        shown_.assign(cells, normal == 0 ? Cell{} : Cell{U'\0', Style::Normal});
        moves_.assign(cells, std::string());
        rights_.clear();
    }
    const bool hideFirst = cursorShown_ || !cursorKnown_;
    if (hideFirst) *frame_ += caps_.hideCursor;  // no flicker of the cursor across the screen
    // Where this canvas was settled after the frame shown now, only its written cells can differ.
    const bool marked = !newScreen && canvas.SettledFrom() == shownEpoch_;
    for (int y = 0; y < size_.y; ++y) {
        int from = 0, to = size_.x;
        if (marked) {
            std::tie(from, to) = canvas.Written(y);
            if (from >= to) continue;
        }
        const Cell* row = &canvas.at(0, y);
        Cell* shownRow = &shown_[static_cast<size_t>(y) * static_cast<size_t>(size_.x)];
        // Most rows of a frame are as shown: one comparison of the row passes them.
        if (std::memcmp(row + from, shownRow + from, sizeof(Cell) * static_cast<size_t>(to - from)) == 0) continue;
        if (caps_.skipLastCell && y == size_.y - 1) to = std::min(to, size_.x - 1);
        int noRunBefore = from;  // cells before it lie within a run found too short
        for (int x = from; x < to; ++x) {
            if (row[x] == shownRow[x]) continue;
            // A short stretch of unchanged cells is cheaper rewritten than jumped over.
            if (at_.y == y && at_.x >= 0 && at_.x < x && x - at_.x <= 4)
                for (int gap = at_.x; gap < x; ++gap)
                    EncodeCell(gap, y, shownRow[gap]);
            if (int same; x >= noRunBefore) {
                if (const int run = EncodeRun(x, y, row, same); run > 0) {
                    x += run - 1;
                    continue;
                }
                noRunBefore = x + same;
            }
            shownRow[x] = row[x];
            EncodeCell(x, y, row[x]);
        }
    }
    // The next frame compares only what is written after this one (an overlay drawn here is not
    // the caller's canvas: all is compared then).
    shownEpoch_ = fitted ? Canvas::kNeverSettled : canvas.Epoch();
    SetLook(normal);
    const bool caret = canvas.caret && canvas.caret->x >= 0 && canvas.caret->y >= 0 && canvas.caret->x < size_.x &&
                       canvas.caret->y < size_.y;
    if (caret) {
        MoveTo(canvas.caret->x, canvas.caret->y);
        *frame_ += caps_.showCursor;
    } else if (size_.x > 0 && size_.y > 0 && caps_.hideCursor.empty()) {
        // A terminal that cannot hide its cursor gets it parked in the bottom-right corner
        // (elsewhere it was hidden at the frame's start, or is hidden since an earlier one).
        MoveTo(size_.x - 1, size_.y - 1);
    }
    cursorShown_ = caret;
    cursorKnown_ = true;
}

void FrameEncoder::Leave(std::string& out, bool clearBottomRow) {
    if (size_.y <= 0) return;
    // Sent whole, from the look in effect (none set yet: the terminal is at its reset).
    if (look_ == kUnknown && started_)
        out += caps_.resetLook;
    else if (look_ != kUnknown)
        out += caps_.change[static_cast<size_t>(look_) * static_cast<size_t>(caps_.looks)];
    look_ = 0;
    out += caps_.cursorTo(0, size_.y - 1);
    if (clearBottomRow) out += caps_.clearToEnd;
    out += caps_.showCursor;
    at_ = {0, size_.y - 1};
}

}  // namespace kalvora::screen::terminal

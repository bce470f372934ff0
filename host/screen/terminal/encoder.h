// The terminal's frame encoder: a canvas in, the bytes that make the terminal show it out. What
// the terminal understands comes in as Capabilities, strings taken from its description once
// when the session starts; the encoder keeps what the terminal shows and sends only what
// differs. It reads no terminal description and writes nothing itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/screen/canvas.h"

namespace kalvora::screen::terminal {

constexpr int kStyleCount = static_cast<int>(Style::Popup) + 1;

struct Capabilities {
    // Characters beyond ASCII are sent as UTF-8 (else line drawing goes through lineGlyphs).
    bool utf8 = false;
    // Writing the bottom-right cell would scroll the terminal (automatic margins without the
    // delayed wrap): that cell is never written.
    bool skipLastCell = false;
    std::string hideCursor;  // empty when the terminal cannot hide it: parked bottom right then
    std::string showCursor;
    std::string clearToEnd;  // of the row, in the reset look; empty when none
    std::string clearScreen;
    std::string returnDown;  // carriage return and line feed, where cursor down is a line feed
    // The reset designates G0 as ASCII: after clearing, that is sent once, and the look changes
    // between looks without line drawing leave it out.
    bool designateAscii = false;
    // Moves, as the description's parameterised strings give them: to column x of row y; right
    // by n columns (none: empty function); ch repeated n times (none: empty function).
    std::function<std::string(int x, int y)> cursorTo;
    std::function<std::string(int n)> right;
    std::function<std::string(char ch, int n)> repeat;

    // Looks, numbered: 0 is the terminal's reset (no attributes, its own colours). styleLook
    // and lineLook give the look of each style, and of its line drawing where that needs the
    // alternate character set. change[from * looks + to]: the bytes that take the terminal from
    // one look to another as its description switches them (they are sent shorter where the
    // encoder can); altCharset: the looks that select the alternate character set.
    int looks = 1;
    std::array<uint8_t, kStyleCount> styleLook{};
    std::array<uint8_t, kStyleCount> lineLook{};
    std::vector<std::string> change{std::string()};
    std::vector<bool> altCharset{false};
    // The bytes that set the Normal style's look first, as the description's library sends them
    // from the terminal's state at start-up; and those that reset the look whatever it is
    // (attributes and colours), for when it is not known (after a suspension).
    std::string firstLook;
    std::string resetLook;

    // Line drawing without UTF-8, by the alternate character set's letter (q for ─, x for │ and
    // so on): the byte to send, and whether it is sent in the alternate set (else it is the
    // description's ASCII stand-in). Byte 0: none, a placeholder is sent.
    struct LineGlyph {
        char byte = 0;
        bool alternate = false;
    };
    std::array<LineGlyph, 128> lineGlyphs{};
};

// The letter of the alternate character set that draws a box-drawing or block character, 0 for
// none.
char LineDrawingLetter(char32_t ch);

// A look change in fewer bytes, for a terminal that reads ECMA-48 SGR sequences: the G0
// designation of ASCII dropped where G0 is ASCII already (keepG0 false), and consecutive SGR
// sequences sent as one, their parameters in the same order, with whatever precedes a reset
// (0) left out since the reset undoes it. Bytes of any other form are returned as they are.
std::string ShorterLook(const std::string& bytes, bool keepG0);

class FrameEncoder {
public:
    FrameEncoder(Capabilities caps, Point size);

    const Capabilities& caps() const { return caps_; }
    Point Size() const { return size_; }

    // The terminal is now `size`, or may have been changed by others (after a suspension): the
    // next frame clears it and draws everything, in looks set from the reset.
    void Resize(Point size);

    // Appends to `out` what shows `canvas` where the last frame was shown. A canvas of another
    // size shows what it shares with the screen, the rest blank.
    void Encode(const Canvas& canvas, std::string& out);

    // Appends what leaves the terminal to the shell: the reset look, the cursor shown at the
    // start of the bottom row (cleared when `clearBottomRow`).
    void Leave(std::string& out, bool clearBottomRow);

private:
    void EncodeCell(int x, int y, const Cell& cell);
    int EncodeRun(int x, int y, const Cell* row, int& same);
    void MoveTo(int x, int y);
    void SetLook(int look);
    int Width(char32_t ch);
    void EncodeCanvas(const Canvas& canvas, bool fitted);

    Capabilities caps_;
    std::vector<std::string> shorter_;  // caps_.change as sent between known looks
    Point size_;
    std::string* frame_ = nullptr;                          // where the frame being encoded goes
    std::vector<Cell> shown_;                               // what the terminal shows now, size_.x * size_.y cells
    uint64_t shownEpoch_ = Canvas::kNeverSettled;           // the canvas state shown_ holds
    std::array<std::pair<char32_t, int8_t>, 64> widths_{};  // Width's, by character (0: none yet)
    Point at_{-1, -1};                                      // where the terminal's cursor is; x -1 when not known
    static constexpr int kUnknown = -1;
    int look_ = kUnknown;   // the look in effect
    bool started_ = false;  // a look has been set since start-up (firstLook sent)
    // Bytes of the cursor move to each cell (empty: not formatted yet), as size_.x * size_.y.
    std::vector<std::string> moves_;
    // Bytes of the relative move right by each count (empty: not formatted yet), size_.x + 1.
    std::vector<std::string> rights_;
    bool cursorShown_ = true;
    bool cursorKnown_ = false;
};

}  // namespace kalvora::screen::terminal

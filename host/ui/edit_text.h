// The text of an edit control with a line index, apart from its drawing. Appending at the end
// costs O(appended); finding a line costs O(1), so drawing is O(visible lines) whatever the length.
// A line ends at "\n" ("\r\n" the usual form; the "\r" is not shown).
//
// The text lives in chunks of a fixed number of units, every chunk but the last one full, so a
// unit is found by a division and the store never copies what it holds to grow: its peak is its
// size plus one chunk. A chunk whose units all fit in one byte (Latin-1, most of a log) keeps
// one byte per unit and is widened to UTF-16 when a wider unit arrives. The line index grows by
// blocks the same way. Only the first chunk and the first block start small (a one-line edit
// box holds a few units) and double until they are full size, before a second one is made; the
// index is made when a second line starts (one line starts at 0, and a one-line box has no more).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::ui {

class EditText {
public:
    EditText() = default;

    // A copy of the whole text.
    std::u16string text() const;
    size_t size() const { return size_; }
    size_t lines() const { return lines_; }
    // The unit at pos (pos < size()).
    char16_t At(size_t pos) const;

    // Replaces [from, to) by `with`. At the end of the text this is an append in O(with.size());
    // elsewhere it costs the text after `from`.
    void Replace(size_t from, size_t to, std::u16string_view with);
    void Assign(std::u16string_view text) { Replace(0, size_, text); }

    // Line number holding offset `pos` (the last line for pos == size()).
    size_t LineOf(size_t pos) const;
    size_t LineStart(size_t line) const;
    // The line's visible text, without its "\r\n". The view lasts until the next call of Line()
    // or the next change of the text.
    std::u16string_view Line(size_t line) const;

    // Bytes held for the text and its index (for tests and benchmarks of the store's cost).
    size_t HeldBytes() const;

private:
    static constexpr size_t kChunkUnits = size_t{1} << 16;
    static constexpr size_t kBlockLines = size_t{1} << 12;

    static constexpr size_t kFirstUnits = 16;  // the first chunk's and first block's start

    struct Chunk {
        std::unique_ptr<uint8_t[]> narrow;  // one byte per unit while every unit fits
        std::unique_ptr<char16_t[]> wide;   // else UTF-16
        size_t used = 0;
        size_t capacity = 0;  // kChunkUnits but for a first chunk still growing
    };
    // Line starts of kBlockLines consecutive lines, relative to the block's first start; a block
    // whose lines span more than 32 bits of units keeps full offsets instead.
    struct Block {
        size_t base = 0;
        std::unique_ptr<uint32_t[]> narrow;
        std::unique_ptr<size_t[]> wide;
        size_t capacity = 0;  // kBlockLines but for a first block still growing
        size_t Get(size_t i) const { return wide ? wide[i] : base + narrow[i]; }
    };

    void Append(std::u16string_view with);
    void Truncate(size_t pos);
    void AddLineStart(size_t start);
    void Copy(size_t from, size_t count, char16_t* out) const;

    std::vector<Chunk> chunks_;
    std::vector<Block> blocks_;
    size_t size_ = 0;
    size_t lines_ = 1;
    mutable std::u16string line_;  // what Line() last returned
};

}  // namespace kalvora::ui

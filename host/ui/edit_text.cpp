#include "host/ui/edit_text.h"

#include <algorithm>

namespace kalvora::ui {

namespace {

// `array` with room for `capacity` elements, its first `used` kept.
template <typename T>
void Regrow(std::unique_ptr<T[]>& array, size_t used, size_t capacity) {
    auto grown = std::make_unique_for_overwrite<T[]>(capacity);
    std::copy_n(array.get(), used, grown.get());
    array = std::move(grown);
}

}  // namespace

char16_t EditText::At(size_t pos) const {
    const Chunk& c = chunks_[pos / kChunkUnits];
    const size_t at = pos % kChunkUnits;
    return c.wide ? c.wide[at] : static_cast<char16_t>(c.narrow[at]);
}

std::u16string EditText::text() const {
    std::u16string out(size_, u'\0');
    Copy(0, size_, out.data());
    return out;
}

void EditText::Copy(size_t from, size_t count, char16_t* out) const {
    while (count > 0) {
        const Chunk& c = chunks_[from / kChunkUnits];
        const size_t at = from % kChunkUnits;
        const size_t n = std::min(count, c.used - at);
        if (c.wide)
            std::copy_n(c.wide.get() + at, n, out);
        else
            std::copy_n(c.narrow.get() + at, n, out);
        out += n;
        from += n;
        count -= n;
    }
}

void EditText::AddLineStart(size_t start) {
    if (blocks_.empty()) {
        // The first line's start goes into the index with the second's.
        Block& first = blocks_.emplace_back();
        first.capacity = kFirstUnits;
        first.narrow = std::make_unique_for_overwrite<uint32_t[]>(first.capacity);
        first.narrow[0] = 0;
    }
    if (lines_ % kBlockLines == 0) {
        Block& b = blocks_.emplace_back();
        b.base = start;
        b.capacity = kBlockLines;
        b.narrow = std::make_unique_for_overwrite<uint32_t[]>(b.capacity);
    }
    Block& b = blocks_.back();
    const size_t i = lines_ % kBlockLines;
    if (i == b.capacity) {
        // The first block is full at its present size: it doubles.
        b.capacity = std::min(2 * b.capacity, kBlockLines);
        if (b.wide)
            Regrow(b.wide, i, b.capacity);
        else
            Regrow(b.narrow, i, b.capacity);
    }
    if (!b.wide && start - b.base > UINT32_MAX) {
        // Lines of more than 4 Gi units between this block's first and this start: full offsets.
        b.wide = std::make_unique_for_overwrite<size_t[]>(b.capacity);
        for (size_t k = 0; k < i; ++k)
            b.wide[k] = b.base + b.narrow[k];
        b.narrow.reset();
    }
    if (b.wide)
        b.wide[i] = start;
    else
        b.narrow[i] = static_cast<uint32_t>(start - b.base);
    ++lines_;
}

void EditText::Append(std::u16string_view with) {
    while (!with.empty()) {
        if (chunks_.empty() || chunks_.back().used == kChunkUnits) {
            Chunk c;
            c.capacity = chunks_.empty() ? kFirstUnits : kChunkUnits;
            c.narrow = std::make_unique_for_overwrite<uint8_t[]>(c.capacity);
            chunks_.push_back(std::move(c));
        }
        Chunk& c = chunks_.back();
        if (c.capacity - c.used < with.size() && c.capacity < kChunkUnits) {
            // The first chunk grows to what the text needs, doubling, up to the full size.
            size_t capacity = c.capacity;
            while (capacity - c.used < with.size() && capacity < kChunkUnits)
                capacity *= 2;
            capacity = std::min(capacity, kChunkUnits);
            if (c.wide)
                Regrow(c.wide, c.used, capacity);
            else
                Regrow(c.narrow, c.used, capacity);
            c.capacity = capacity;
        }
        const size_t n = std::min(with.size(), c.capacity - c.used);
        const std::u16string_view piece = with.substr(0, n);
        if (!c.wide && std::any_of(piece.begin(), piece.end(), [](char16_t u) { return u > 0xFF; })) {
            // A unit that needs two bytes: this chunk becomes UTF-16 (it costs the chunk, once).
            c.wide = std::make_unique_for_overwrite<char16_t[]>(c.capacity);
            std::copy_n(c.narrow.get(), c.used, c.wide.get());
            c.narrow.reset();
        }
        if (c.wide) {
            std::copy(piece.begin(), piece.end(), c.wide.get() + c.used);
        } else {
            uint8_t* out = c.narrow.get() + c.used;
            for (char16_t u : piece)
                *out++ = static_cast<uint8_t>(u);
        }
        for (size_t i = 0; i < n; ++i)
            if (piece[i] == u'\n') AddLineStart(size_ + i + 1);
        c.used += n;
        size_ += n;
        with.remove_prefix(n);
    }
}

void EditText::Truncate(size_t pos) {
    // Lines that start after pos go; the line holding pos stays.
    const size_t keep = LineOf(pos) + 1;
    lines_ = keep;
    blocks_.resize(std::min(blocks_.size(), (keep + kBlockLines - 1) / kBlockLines));
    chunks_.resize((pos + kChunkUnits - 1) / kChunkUnits);
    if (!chunks_.empty()) chunks_.back().used = pos - (chunks_.size() - 1) * kChunkUnits;
    size_ = pos;
}

void EditText::Replace(size_t from, size_t to, std::u16string_view with) {
    from = std::min(from, size_);
    to = std::clamp(to, from, size_);
    if (from == size_) {
        Append(with);  // only the new text is scanned
        return;
    }
    // The text after the edit is taken out, and put back after the new text.
    std::u16string tail(size_ - to, u'\0');
    Copy(to, tail.size(), tail.data());
    Truncate(from);
    Append(with);
    Append(tail);
}

size_t EditText::LineStart(size_t line) const {
    return blocks_.empty() ? 0 : blocks_[line / kBlockLines].Get(line % kBlockLines);
}

size_t EditText::LineOf(size_t pos) const {
    if (blocks_.empty()) return 0;
    // The last block whose first start is at or before pos, then the last start in it.
    auto block =
        std::upper_bound(blocks_.begin(), blocks_.end(), pos, [](size_t p, const Block& b) { return p < b.base; });
    const size_t b = static_cast<size_t>(block - blocks_.begin()) - 1;
    size_t low = 0, high = std::min(kBlockLines, lines_ - b * kBlockLines);
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        if (blocks_[b].Get(middle) <= pos)
            low = middle;
        else
            high = middle;
    }
    return b * kBlockLines + low;
}

std::u16string_view EditText::Line(size_t line) const {
    if (line >= lines_) return {};
    const size_t begin = LineStart(line);
    size_t end = line + 1 < lines_ ? LineStart(line + 1) - 1 : size_;
    if (end > begin && At(end - 1) == u'\r') --end;
    line_.resize(end - begin);
    Copy(begin, end - begin, line_.data());
    return line_;
}

size_t EditText::HeldBytes() const {
    size_t bytes = 0;
    for (const Chunk& c : chunks_)
        bytes += c.capacity * (c.wide ? sizeof(char16_t) : 1);
    for (const Block& b : blocks_)
        bytes += b.capacity * (b.wide ? sizeof(size_t) : sizeof(uint32_t));
    return bytes;
}

}  // namespace kalvora::ui

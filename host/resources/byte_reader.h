// Bounds-checked little-endian reading of outside bytes, shared by the resource parsers.
// Every read either succeeds inside the span or reports failure; nothing is read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

namespace kalvora::resources::detail {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes, size_t pos = 0) : bytes_(bytes), pos_(pos) {}

    size_t Pos() const { return pos_; }
    size_t Size() const { return bytes_.size(); }
    size_t Remaining() const { return pos_ <= bytes_.size() ? bytes_.size() - pos_ : 0; }

    bool Seek(size_t pos) {
        if (pos > bytes_.size()) return false;
        pos_ = pos;
        return true;
    }
    bool Skip(size_t n) {
        if (n > Remaining()) return false;
        pos_ += n;
        return true;
    }
    // Moves to the next multiple of four (relative to the start of the span).
    bool AlignDword() {
        size_t pad = (4 - (pos_ % 4)) % 4;
        return Skip(pad);
    }

    std::optional<uint16_t> U16() {
        if (Remaining() < 2) return std::nullopt;
        uint16_t v = static_cast<uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::optional<int16_t> I16() {
        auto v = U16();
        if (!v) return std::nullopt;
        return static_cast<int16_t>(*v);
    }
    std::optional<uint32_t> U32() {
        if (Remaining() < 4) return std::nullopt;
        uint32_t v = static_cast<uint32_t>(bytes_[pos_]) | (static_cast<uint32_t>(bytes_[pos_ + 1]) << 8) |
                     (static_cast<uint32_t>(bytes_[pos_ + 2]) << 16) | (static_cast<uint32_t>(bytes_[pos_ + 3]) << 24);
        pos_ += 4;
        return v;
    }
    // A zero-terminated UTF-16 string; the terminator is consumed and not returned.
    std::optional<std::u16string> String() {
        std::u16string s;
        for (;;) {
            auto c = U16();
            if (!c) return std::nullopt;
            if (*c == 0) return s;
            s.push_back(static_cast<char16_t>(*c));
        }
    }
    std::optional<std::span<const uint8_t>> Bytes(size_t n) {
        if (n > Remaining()) return std::nullopt;
        auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_;
};

}  // namespace kalvora::resources::detail

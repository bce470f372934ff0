// Builds little-endian resource bytes for the parser tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvora::resources::testing {

class Bytes {
public:
    Bytes& U16(uint16_t v) {
        b_.push_back(static_cast<uint8_t>(v));
        b_.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Bytes& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
    // UTF-16 units followed by a zero unit.
    Bytes& Str(std::u16string_view s) {
        for (char16_t c : s)
            U16(c);
        return U16(0);
    }
    Bytes& Ord(uint16_t id) { return U16(0xFFFF).U16(id); }
    Bytes& Align() {
        while (b_.size() % 4)
            b_.push_back(0);
        return *this;
    }
    Bytes& Raw(const std::vector<uint8_t>& more) {
        b_.insert(b_.end(), more.begin(), more.end());
        return *this;
    }
    size_t Size() const { return b_.size(); }
    const std::vector<uint8_t>& Get() const { return b_; }
    std::vector<uint8_t>& Get() { return b_; }

private:
    std::vector<uint8_t> b_;
};

// One .res record: header with ordinal type and name, then the data, padded to a DWORD.
inline Bytes& ResRecord(Bytes& out, uint16_t type, uint16_t name, const std::vector<uint8_t>& data) {
    out.U32(static_cast<uint32_t>(data.size()))
        .U32(32)
        .Ord(type)
        .Ord(name)
        .U32(0)
        .U16(0x1030)
        .U16(0x0409)
        .U32(0)
        .U32(0);
    out.Raw(data).Align();
    return out;
}

// The empty record a 32-bit .res file starts with.
inline Bytes& ResMarker(Bytes& out) {
    return ResRecord(out, 0, 0, {});
}

}  // namespace kalvora::resources::testing

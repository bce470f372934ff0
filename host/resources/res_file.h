// Reader of compiled resource files (.res): a sequence of records, each a RESOURCEHEADER and its
// data, every record starting on a DWORD boundary. Types and names are ordinals (0xFFFF, id) or
// zero-terminated UTF-16 strings. The reader never trusts a size field: every record must lie
// wholly inside the bytes given, or the file is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kalvora::resources {

// A resource type or name: an ordinal, or a string (kept as written in the file).
struct ResourceId {
    bool isOrdinal = true;
    uint16_t ordinal = 0;
    std::u16string name;

    static ResourceId Ordinal(uint16_t id) { return ResourceId{true, id, {}}; }
    static ResourceId Named(std::u16string text) { return ResourceId{false, 0, std::move(text)}; }
    // Ordinals compare by value; names compare ignoring ASCII case, as resource lookup does.
    bool Matches(const ResourceId& other) const;
};

struct ResourceEntry {
    ResourceId type;
    ResourceId name;
    uint32_t dataVersion = 0;
    uint16_t memoryFlags = 0;
    uint16_t language = 0;
    uint32_t version = 0;
    uint32_t characteristics = 0;
    size_t offset = 0;              // of the data, from the start of the file
    std::span<const uint8_t> data;  // inside the bytes the file was read from
};

struct ResError {
    size_t offset = 0;  // where the faulty record starts
    std::string what;
};

// The records of a file, or why it was refused. (Not std::expected: the fuzz build's clang does
// not provide it with this standard library.)
struct ResFileRead {
    std::vector<ResourceEntry> entries;  // empty when refused
    std::optional<ResError> error;
    explicit operator bool() const { return !error.has_value(); }
};

// Reads every record of a .res file. The entries point into `bytes`, which must outlive them.
// The empty record a 32-bit resource file starts with (type 0, name 0, no data) is skipped.
ResFileRead ReadResFile(std::span<const uint8_t> bytes);

}  // namespace kalvora::resources

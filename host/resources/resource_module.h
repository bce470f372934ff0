// An index over the records of one compiled resource file, with the lookups the resource calls
// make: by type and name, strings of the string table, and whether a pointer or handle is its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/resources/res_file.h"

namespace kalvora::resources {

// An index over the records of one resource file. It refers to the file's bytes, which must
// outlive it.
class ResourceModule {
public:
    // nullopt when the file is refused; then `error`, if given, says why.
    static std::optional<ResourceModule> Parse(std::span<const uint8_t> bytes, ResError* error = nullptr);

    // The first record of that type and name (any language), or nullptr.
    const ResourceEntry* Find(const ResourceId& type, const ResourceId& name) const;
    const ResourceEntry* Find(uint16_t type, uint16_t name) const;
    // String `id` of the string table (block id / 16 + 1, entry id % 16); nullopt when the block
    // or the string is missing (an empty entry counts as missing). The units stay in the file:
    // UTF-16 little-endian, not terminated.
    struct StringRef {
        const uint8_t* units = nullptr;
        size_t length = 0;  // in UTF-16 units
        std::u16string ToString() const;
    };
    std::optional<StringRef> FindString(unsigned id) const;
    // Whether `entry` is one of this module's records (a check of handles from outside).
    bool Owns(const ResourceEntry* entry) const;
    // Whether `p` lies inside the file's bytes; the record holding it, if any.
    bool Contains(const void* p) const;
    const ResourceEntry* EntryHolding(const void* p) const;

    const std::vector<ResourceEntry>& Entries() const { return entries_; }
    std::span<const uint8_t> Bytes() const { return bytes_; }

private:
    ResourceModule(std::span<const uint8_t> bytes, std::vector<ResourceEntry> entries)
        : bytes_(bytes), entries_(std::move(entries)) {}

    std::span<const uint8_t> bytes_;
    std::vector<ResourceEntry> entries_;
};

}  // namespace kalvora::resources

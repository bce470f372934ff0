/*
 * Holds the parsed records of one resource file beside the bytes they came from and answers
 * lookups by scanning them in file order. Parse is the way in: it yields a module only if the
 * whole file was readable. Results are pointers into the entry list or the file's bytes, so they
 * last only as long as the module and those bytes do. The address checks let callers test a
 * pointer of unknown origin without reading through it.
 */
#include "host/resources/resource_module.h"

#include <bit>
#include <cstring>

#include "host/resources/byte_reader.h"

namespace kalvora::resources {
namespace {

constexpr uint16_t kTypeString = 6;

static_assert(std::endian::native == std::endian::little, "resource strings are copied as UTF-16LE units");

// Whether p lies in [begin, begin + size), compared as addresses.
bool InRange(const void* p, const void* begin, size_t size) {
    auto b = reinterpret_cast<uintptr_t>(begin);
    auto q = reinterpret_cast<uintptr_t>(p);
    // Subtracting first avoids computing an end address that could wrap, and a size of zero
    // contains nothing.
    return q >= b && q - b < size;
}

}  // namespace

std::optional<ResourceModule> ResourceModule::Parse(std::span<const uint8_t> bytes, ResError* error) {
    ResFileRead read = ReadResFile(bytes);
    if (!read) {
        if (error != nullptr) *error = *read.error;
        return std::nullopt;
    }
    return ResourceModule(bytes, std::move(read.entries));
}

const ResourceEntry* ResourceModule::Find(const ResourceId& type, const ResourceId& name) const {
    for (const auto& e : entries_) {
        if (e.type.Matches(type) && e.name.Matches(name)) return &e;
    }
    return nullptr;
}

const ResourceEntry* ResourceModule::Find(uint16_t type, uint16_t name) const {
    return Find(ResourceId::Ordinal(type), ResourceId::Ordinal(name));
}

std::u16string ResourceModule::StringRef::ToString() const {
    std::u16string s(length, u'\0');
    if (length != 0) std::memcpy(s.data(), units, length * sizeof(char16_t));
    return s;
}

std::optional<ResourceModule::StringRef> ResourceModule::FindString(unsigned id) const {
    if (id > 0xFFFF) return std::nullopt;
    // String 37 is in block 3 at index 5. The highest id, 65535, gives block 4096, so the cast
    // keeps the whole number.
    const ResourceEntry* block = Find(kTypeString, static_cast<uint16_t>(id / 16 + 1));
    if (block == nullptr) return std::nullopt;
    // Sixteen counted strings: a WORD length, then that many UTF-16 units, no terminator.
    detail::ByteReader r(block->data);
    for (unsigned i = 0; i < 16; ++i) {
        auto length = r.U16();
        if (!length) return std::nullopt;
        const size_t at = r.Pos();
        // Strings vary in length, so the earlier ones in the block must be stepped over to reach
        // the wanted one. The skip also proves that the wanted string lies wholly inside the
        // record.
        if (!r.Skip(size_t{*length} * 2)) return std::nullopt;
        if (i == id % 16) {
            if (*length == 0) return std::nullopt;
            return StringRef{block->data.data() + at, *length};
        }
    }
    return std::nullopt;
}

bool ResourceModule::Owns(const ResourceEntry* entry) const {
    if (entry == nullptr || entries_.empty()) return false;
    const size_t bytes = entries_.size() * sizeof(ResourceEntry);
    if (!InRange(entry, entries_.data(), bytes)) return false;
    auto offset = reinterpret_cast<uintptr_t>(entry) - reinterpret_cast<uintptr_t>(entries_.data());
    // An address inside the list but partway through a record is no valid handle; only a record's
    // start leaves remainder 0.
    return offset % sizeof(ResourceEntry) == 0;
}

bool ResourceModule::Contains(const void* p) const {
    return p != nullptr && InRange(p, bytes_.data(), bytes_.size());
}

const ResourceEntry* ResourceModule::EntryHolding(const void* p) const {
    if (!Contains(p)) return nullptr;
    for (const auto& e : entries_) {
        // Addresses in a record's header or in the padding match no entry, so the result can be
        // null even though Contains holds.
        if (InRange(p, e.data.data(), e.data.size())) return &e;
    }
    return nullptr;
}

}  // namespace kalvora::resources

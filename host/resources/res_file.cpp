/*
 * Turns the bytes of a compiled resource file into a list of entries whose data spans point back
 * into those bytes. ReadResFile walks from record to record, checking each size against what is
 * left before using it, and reads the type and name through ReadId with a reader that ends where
 * the header ends. The first record that does not fit refuses the whole file and drops the entries
 * gathered so far. ResourceId::Matches plays no part in the walk; it serves later lookups.
 */
#include "host/resources/res_file.h"

#include "host/resources/byte_reader.h"

namespace kalvora::resources {
namespace {

using detail::ByteReader;

char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// A type or name field: 0xFFFF then the ordinal, or a zero-terminated string.
std::optional<ResourceId> ReadId(ByteReader& r) {
    size_t start = r.Pos();
    auto first = r.U16();
    if (!first) return std::nullopt;
    if (*first == 0xFFFF) {
        auto ordinal = r.U16();
        if (!ordinal) return std::nullopt;
        return ResourceId::Ordinal(*ordinal);
    }
    // The word just read is the string's first character, or its terminator if the name is empty,
    // so the reader goes back to take it again.
    r.Seek(start);
    auto text = r.String();
    if (!text) return std::nullopt;
    return ResourceId::Named(std::move(*text));
}

// Size of the fixed fields after the aligned name: DataVersion, MemoryFlags, LanguageId, Version,
// Characteristics.
constexpr size_t kTailSize = 4 + 2 + 2 + 4 + 4;
// 8 bytes for the two sizes, 4 for each ordinal and 16 for the fixed fields make 32.
constexpr size_t kMinHeaderSize = 8 + 4 + 4 + kTailSize;  // two ordinals

}  // namespace

bool ResourceId::Matches(const ResourceId& other) const {
    if (isOrdinal != other.isOrdinal) return false;
    if (isOrdinal) return ordinal == other.ordinal;
    if (name.size() != other.name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (AsciiUpper(name[i]) != AsciiUpper(other.name[i])) return false;
    }
    return true;
}

ResFileRead ReadResFile(std::span<const uint8_t> bytes) {
    std::vector<ResourceEntry> entries;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t start = pos;
        auto fail = [start](std::string what) { return ResFileRead{{}, ResError{start, std::move(what)}}; };
        // With at least 32 bytes left, the two size reads below cannot fail and are dereferenced
        // unchecked.
        if (bytes.size() - start < kMinHeaderSize) return fail("truncated resource header");

        ByteReader r(bytes, start);
        const uint32_t dataSize = *r.U32();
        const uint32_t headerSize = *r.U32();
        if (headerSize < kMinHeaderSize) return fail("resource header size too small");
        if (headerSize > bytes.size() - start) return fail("resource header runs past the end of the file");

        // The names are read inside the header only.
        ByteReader h(bytes.first(start + headerSize), start + 8);
        auto type = ReadId(h);
        if (!type) return fail("resource type runs past its header");
        auto name = ReadId(h);
        if (!name) return fail("resource name runs past its header");
        // Alignment counts from the start of the file, which suits the record too because each one
        // starts on a multiple of four. The size test is what allows the five unchecked reads that
        // follow.
        if (!h.AlignDword() || h.Remaining() < kTailSize) return fail("resource header too short for its fields");

        ResourceEntry e;
        e.type = std::move(*type);
        e.name = std::move(*name);
        e.dataVersion = *h.U32();
        e.memoryFlags = *h.U16();
        e.language = *h.U16();
        e.version = *h.U32();
        e.characteristics = *h.U32();

        const size_t dataStart = start + headerSize;
        // Written as a subtraction so that a huge size cannot overflow a sum; dataStart is already
        // known to lie within the file.
        if (dataSize > bytes.size() - dataStart) return fail("resource data runs past the end of the file");
        e.offset = dataStart;
        e.data = bytes.subspan(dataStart, dataSize);

        const bool emptyMarker =
            e.type.isOrdinal && e.type.ordinal == 0 && e.name.isOrdinal && e.name.ordinal == 0 && dataSize == 0;
        if (!emptyMarker) entries.push_back(std::move(e));

        // The next record starts on a DWORD boundary; padding may be missing after the last one.
        size_t end = dataStart + dataSize;
        size_t pad = (4 - (end % 4)) % 4;
        // Data ending at 70 needs 2 bytes of padding, so the next record is at 72; in a file of 71
        // bytes the walk ends instead. Every record moves the position by at least 32, so the loop
        // terminates.
        pos = pad > bytes.size() - end ? bytes.size() : end + pad;
    }
    return ResFileRead{std::move(entries), std::nullopt};
}

}  // namespace kalvora::resources

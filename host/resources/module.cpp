/*
 * Answers the resource calls of the window system from one process-wide index over the bytes
 * embedded in the executable. ModuleFromHandle first turns a handle into a module; the module's
 * lookups then find the record or string, and menu, dialog and soft key data go on to the template
 * parsers. FindResourceW hands out the address of an index record as its handle, and LoadResource
 * and SizeofResource have the module confirm that address before they read through it. Handles and
 * data pointers refer straight into the index and the embedded bytes, so both must stay in place
 * until the process ends.
 */
#include "host/resources/module.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "host/api/kernel.h"
#include "resources/embedded.h"

namespace kalvora::resources {
namespace {

constexpr uint16_t kTypeMenu = 4;
constexpr uint16_t kTypeDialog = 5;
constexpr uint16_t kTypeRcData = 10;
constexpr DWORD kErrorModNotFound = 126;

// A name or type argument of FindResourceW: an ordinal made with MAKEINTRESOURCEW, "#123", or
// a string.
ResourceId IdFromArgument(LPCWSTR arg) {
    // This test must come before the loop below: an ordinal is a small number in pointer form and
    // must not be dereferenced. A null argument would count as ordinal 0, which is why
    // FindResourceW turns null away first.
    if (IS_INTRESOURCE(arg)) return ResourceId::Ordinal(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(arg)));
    std::u16string text;
    for (const char16_t* p = arg; *p; ++p)
        text.push_back(*p);
    // A lone "#" fails the length test and is looked up as an ordinary name.
    if (text.size() > 1 && text[0] == u'#') {
        uint32_t value = 0;
        bool digits = true;
        for (size_t i = 1; i < text.size() && digits; ++i) {
            if (text[i] < u'0' || text[i] > u'9') {
                digits = false;
            } else {
                value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
                // Checking after each digit keeps the value at 65535 or less before the next
                // multiplication, so the 32-bit sum cannot wrap. "#123" grows 1, 12, 123 and
                // becomes an ordinal; "#65536" stops here and is looked up as a name, as is
                // "#12x".
                if (value > 0xFFFF) digits = false;
            }
        }
        if (digits) return ResourceId::Ordinal(static_cast<uint16_t>(value));
    }
    return ResourceId::Named(std::move(text));
}

}  // namespace

HMODULE ProgramModule() {
    // Any fixed, non-null value that is no address of ours; the low 16 bits are clear so that it
    // can never be mistaken for an ordinal.
    return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x4B560000u));
}

std::span<const uint8_t> EmbeddedResFile() {
    auto begin = reinterpret_cast<uintptr_t>(kalvora_res_begin);
    auto end = reinterpret_cast<uintptr_t>(kalvora_res_end);
    // Compared as integers, since C++ gives no defined order to pointers into different objects.
    // An inverted pair yields an empty span rather than a huge size from the subtraction below.
    if (end < begin) return {};
    return {kalvora_res_begin, static_cast<size_t>(end - begin)};
}

const ResourceModule& ProgramResources() {
    // Built inside a function-local static, so initialisation runs once even if several threads
    // arrive together. It must stay const: resource handles are addresses inside its entry list,
    // and any change to that list could move the records.
    static const ResourceModule module = [] {
        auto parsed = ResourceModule::Parse(EmbeddedResFile());
        if (parsed) return std::move(*parsed);
        // Parsing an empty span cannot fail, because the record loop never runs and no error is
        // set, so the result can be dereferenced unchecked.
        return *ResourceModule::Parse({});
    }();
    return module;
}

const ResourceModule* ModuleFromHandle(HMODULE module) {
    if (module == nullptr || module == ProgramModule()) return &ProgramResources();
    return nullptr;
}

std::optional<Menu> LoadMenuResource(HMODULE module, int id) {
    const ResourceModule* m = ModuleFromHandle(module);
    // The range check has to precede the cast to 16 bits; without it, 65537 would wrap to 1 and
    // find a different menu.
    if (m == nullptr || id < 0 || id > 0xFFFF) return std::nullopt;
    const ResourceEntry* e = m->Find(kTypeMenu, static_cast<uint16_t>(id));
    if (e == nullptr) return std::nullopt;
    return ParseMenu(e->data.data(), e->data.size());
}

std::optional<SoftKeyBar> LoadSoftKeyBar(HMODULE module, int id) {
    const ResourceModule* m = ModuleFromHandle(module);
    if (m == nullptr || id < 0 || id > 0xFFFF) return std::nullopt;
    // The type marks only raw data, not a layout, so ParseSoftKeyBar has to judge from the bytes
    // alone whether they form a bar.
    const ResourceEntry* e = m->Find(kTypeRcData, static_cast<uint16_t>(id));
    if (e == nullptr) return std::nullopt;
    return ParseSoftKeyBar(e->data.data(), e->data.size());
}

std::optional<DialogTemplate> LoadDialogResource(HMODULE module, int id) {
    const ResourceModule* m = ModuleFromHandle(module);
    if (m == nullptr || id < 0 || id > 0xFFFF) return std::nullopt;
    const ResourceEntry* e = m->Find(kTypeDialog, static_cast<uint16_t>(id));
    if (e == nullptr) return std::nullopt;
    return ParseDialogTemplate(e->data.data(), e->data.size());
}

std::u16string LoadString(HMODULE module, unsigned id) {
    const ResourceModule* m = ModuleFromHandle(module);
    if (m == nullptr) return {};
    auto s = m->FindString(id);
    // ToString makes a copy, so the result does not depend on the resource bytes.
    return s ? s->ToString() : std::u16string();
}

// Works out how many bytes may be read from a bare pointer, then calls the sized parser. For a
// record with 200 bytes of data, a pointer to its start gives a bound of 200, and a pointer 40
// bytes into it gives 160.
std::optional<DialogTemplate> ParseDialogTemplate(LPCDLGTEMPLATEW tmpl) {
    if (tmpl == nullptr) return std::nullopt;
    const ResourceModule& program = ProgramResources();
    if (program.Contains(tmpl)) {
        // Inside the embedded file: bounded by the record holding it, else by the file's end.
        const auto* p = reinterpret_cast<const uint8_t*>(tmpl);
        const size_t offset =
            static_cast<size_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(program.Bytes().data()));
        size_t bound = program.Bytes().size() - offset;
        if (const ResourceEntry* e = program.EntryHolding(p)) {
            bound = static_cast<size_t>(reinterpret_cast<uintptr_t>(e->data.data()) + e->data.size() -
                                        reinterpret_cast<uintptr_t>(p));
        }
        return ParseDialogTemplate(static_cast<const void*>(tmpl), bound);
    }
    // Memory outside the embedded file carries no size, so the constant serves as the upper limit.
    // The caller must pass a complete template, because the parser goes as far as the template's
    // own fields lead it within that limit.
    return ParseDialogTemplate(static_cast<const void*>(tmpl), kUnsizedTemplateBound);
}

// The result has one of two owners. For a template inside the embedded file it points into a
// lasting cache and `own` is left untouched; for any other it points into `own`, so it is valid
// only while the caller keeps that object alive and unchanged.
const DialogTemplate* ParsedDialogTemplate(LPCDLGTEMPLATEW tmpl, std::optional<DialogTemplate>& own) {
    if (tmpl != nullptr && ProgramResources().Contains(tmpl)) {
        // The program's templates never change: each is parsed at its first use and kept.
        static std::unordered_map<const void*, std::optional<DialogTemplate>> parsed;
        auto it = parsed.find(tmpl);
        // A failed parse is stored too, as an empty optional, so it is not tried again. Pointers
        // returned earlier survive later insertions, since an unordered_map does not move its
        // elements when it rehashes.
        if (it == parsed.end()) it = parsed.emplace(tmpl, ParseDialogTemplate(tmpl)).first;
        return it->second ? &*it->second : nullptr;
    }
    own = ParseDialogTemplate(tmpl);
    return own ? &*own : nullptr;
}

}  // namespace kalvora::resources

// The window-system calls of host/api/window.h.

using kalvora::resources::ModuleFromHandle;
using kalvora::resources::ResourceEntry;

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    // Only null names a module here; every other name fails, even the program's own.
    if (moduleName == nullptr) return kalvora::resources::ProgramModule();
    SetLastError(kalvora::resources::kErrorModNotFound);
    return nullptr;
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    const auto* m = ModuleFromHandle(module);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (name == nullptr || type == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto typeId = kalvora::resources::IdFromArgument(type);
    const auto nameId = kalvora::resources::IdFromArgument(name);
    // The platform call takes the name before the type, while Find takes the type first; swapping
    // them would compile without complaint because both have the same class.
    const ResourceEntry* found = m->Find(typeId, nameId);
    if (found == nullptr) {
        // A miss needs a second pass to pick the error: if any record has the type, only the name
        // is unknown; otherwise the type itself is.
        bool typeKnown = false;
        for (const auto& e : m->Entries())
            typeKnown = typeKnown || e.type.Matches(typeId);
        SetLastError(typeKnown ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // The handle is the record itself; it stays valid for the life of the process.
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(found));
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    const auto* m = ModuleFromHandle(module);
    const auto* e = reinterpret_cast<const ResourceEntry*>(resource);
    // Owns looks only at the address, so a null or foreign handle is refused before anything is
    // read through it.
    if (m == nullptr || !m->Owns(e)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Resource data is read-only; the platform's handle type is not const.
    return const_cast<uint8_t*>(e->data.data());
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    const auto* m = ModuleFromHandle(module);
    const auto* e = reinterpret_cast<const ResourceEntry*>(resource);
    if (m == nullptr || !m->Owns(e)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The length was read from a 32-bit field of the record, so the cast loses nothing.
    return static_cast<DWORD>(e->data.size());
}

LPVOID LockResource(HGLOBAL data) {
    // LoadResource already returned the address of the data, so there is nothing left to lock, and
    // null passes through unchanged.
    return data;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
    const auto* m = ModuleFromHandle(instance);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (buffer == nullptr || bufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto s = m->FindString(id);
    if (bufferMax == 0) {
        // The documented zero-size form: the buffer receives a read-only pointer to the string
        // in the resource itself (not terminated), and the result is its length.
        const void* where = s ? static_cast<const void*>(s->units) : nullptr;
        // The buffer argument is really the place for a pointer here, so it must have room for one
        // whatever its declared type. For a missing string that pointer is set to null.
        std::memcpy(buffer, &where, sizeof where);
        if (!s) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return 0;
        }
        return static_cast<int>(s->length);
    }
    if (!s) {
        buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // One unit is held back for the terminator: a 12-unit string with bufferMax 5 copies 4 units,
    // ends at buffer[4] and returns 4. bufferMax is at least 1 at this point, so the subtraction
    // cannot wrap.
    const size_t n = std::min(s->length, static_cast<size_t>(bufferMax) - 1);
    if (n != 0) std::memcpy(buffer, s->units, n * sizeof(WCHAR));
    buffer[n] = 0;
    return static_cast<int>(n);
}

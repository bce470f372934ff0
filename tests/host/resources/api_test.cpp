// The resource calls the program makes (host/api/window.h) over the embedded resources.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/api/kernel.h"
#include "host/api/window.h"
#include "host/resources/resources.h"
#include "resources/resource.h"

namespace kalvora::resources {
namespace {

// Runs the lookup chain from module handle to resource record to locked bytes, then gives those
// bytes to the dialog parser or reads strings through the string calls. Expected titles, sizes,
// counts and ids come from the program's own embedded resources, so editing those means updating
// the numbers here. Failure checks clear the last error first, so that a code left by an earlier
// call cannot satisfy them. The tests share no fixture and can run in any order.
TEST(ResourceApi, ProgramModuleIsAFixedNonNullHandle) {
    HMODULE m = GetModuleHandleW(nullptr);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(m, ProgramModule());
    EXPECT_EQ(GetModuleHandleW(nullptr), m);
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(u"other.dll"), nullptr);
    EXPECT_NE(GetLastError(), 0u);
}

TEST(ResourceApi, FindLoadAndRunADialogTemplate) {
    HMODULE m = GetModuleHandleW(nullptr);
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(IDD_PING), RT_DIALOG);
    ASSERT_NE(r, nullptr);
    HGLOBAL h = LoadResource(m, r);
    ASSERT_NE(h, nullptr);
    auto* tmpl = static_cast<LPCDLGTEMPLATEW>(LockResource(h));
    // The handle and the locked pointer are the same address, so locking makes no copy.
    ASSERT_EQ(static_cast<const void*>(tmpl), static_cast<void*>(h));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tmpl) % 4, 0u);  // templates start on a DWORD boundary
    const DWORD size = SizeofResource(m, r);
    // The header fields as the program could read them through the platform's structure.
    EXPECT_EQ(tmpl->cdit, 4);
    // Width and height are in dialog units, not pixels.
    EXPECT_EQ(tmpl->cx, 91);
    EXPECT_EQ(tmpl->cy, 65);

    // The same template parsed with the caller's size and without one; the second parse has to
    // find its own limit, and both must agree.
    auto sized = ParseDialogTemplate(tmpl, size);
    auto unsized = ParseDialogTemplate(tmpl);
    ASSERT_TRUE(sized && unsized);
    EXPECT_EQ(unsized->title, u"Ping utility");
    EXPECT_EQ(unsized->items.size(), sized->items.size());
    EXPECT_EQ(unsized->items[2].id, IDC_PING_HOST);

    // A null instance means the executable, as on the platform.
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_PING), RT_DIALOG), r);
    // The "#number" spelling of an ordinal.
    EXPECT_EQ(FindResourceW(m, u"#107", RT_DIALOG), r);
    // The type accepts that spelling too: RT_DIALOG is ordinal 5.
    EXPECT_EQ(FindResourceW(m, MAKEINTRESOURCEW(IDD_PING), u"#5"), r);
}

TEST(ResourceApi, UnsizedParseStopsAtTheEndOfTheRecordHoldingThePointer) {
    HMODULE m = GetModuleHandleW(nullptr);
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(IDD_MAIN), RT_DIALOG);
    ASSERT_NE(r, nullptr);
    const auto* base = static_cast<const uint8_t*>(LockResource(LoadResource(m, r)));
    const DWORD size = SizeofResource(m, r);
    // Keeps the pointer below inside the record, past its start.
    ASSERT_GT(size, 8u);
    // Eight bytes before the end: what follows in the file is not part of this template.
    auto tail = reinterpret_cast<LPCDLGTEMPLATEW>(base + size - 8);
    // Eight bytes cannot hold even the 18-byte template header, so success would mean that the
    // parser had read into whatever follows the record.
    EXPECT_FALSE(ParseDialogTemplate(tail).has_value());

    // A template built in memory outside the resources parses too.
    std::vector<uint8_t> copy(base, base + size);
    // No record encloses this copy, so the parser has no record end to stop at and relies on the
    // template being well formed.
    auto outside = ParseDialogTemplate(reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()));
    ASSERT_TRUE(outside.has_value());
    ASSERT_EQ(outside->items.size(), 1u);
    EXPECT_EQ(outside->items[0].id, IDC_LOG);
}

TEST(ResourceApi, MissingResourcesAndBadHandles) {
    HMODULE m = GetModuleHandleW(nullptr);
    struct Case {
        const char* name;
        HMODULE module;
        LPCWSTR resName;
        LPCWSTR type;
        DWORD error;
    };
    const HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x12340000));
    // Type and name are looked up together: a dialog's number under RT_MENU is a missing name,
    // because menus exist, while type 23 is a missing type. A wrong module is reported as a bad
    // handle even though the name and type are valid.
    const Case cases[] = {
        {"unknown name", m, MAKEINTRESOURCEW(999), RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"unknown type", m, MAKEINTRESOURCEW(IDD_MAIN), MAKEINTRESOURCEW(23), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"unknown string name", m, u"NOSUCH", RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"dialog number as a menu", m, MAKEINTRESOURCEW(IDD_MAIN), RT_MENU, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"unknown module", bogus, MAKEINTRESOURCEW(IDD_MAIN), RT_DIALOG, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindResourceW(c.module, c.resName, c.type), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }

    // A handle that is no record of the module is refused, not followed.
    int notARecord = 0;
    // Properly aligned but outside the resources, so alignment alone cannot reject it.
    HRSRC fake = reinterpret_cast<HRSRC>(&notARecord);
    EXPECT_EQ(LoadResource(m, fake), nullptr);
    EXPECT_EQ(SizeofResource(m, fake), 0u);
    EXPECT_EQ(LoadResource(m, nullptr), nullptr);
    HRSRC real = FindResourceW(m, MAKEINTRESOURCEW(IDD_MAIN), RT_DIALOG);
    ASSERT_NE(real, nullptr);
    // One byte into a real record: the address lies within the resources, so a range check alone
    // would accept it.
    HRSRC misaligned = reinterpret_cast<HRSRC>(reinterpret_cast<uintptr_t>(real) + 1);
    EXPECT_EQ(LoadResource(m, misaligned), nullptr);
    EXPECT_EQ(LoadResource(bogus, real), nullptr);

    EXPECT_FALSE(LoadMenuResource(m, 999).has_value());
    EXPECT_FALSE(LoadMenuResource(bogus, IDR_MAIN_MENUBAR).has_value());
    EXPECT_FALSE(LoadSoftKeyBar(m, -1).has_value());
    // Cut to 16 bits this would equal IDR_MAIN_MENUBAR and find a bar; it must be refused, not
    // wrapped.
    EXPECT_FALSE(LoadSoftKeyBar(m, 0x10000 + IDR_MAIN_MENUBAR).has_value());
    EXPECT_EQ(LoadString(bogus, IDS_OK), u"");
}

TEST(ResourceApi, LoadStringCopiesTruncatesAndTerminates) {
    HINSTANCE m = GetModuleHandleW(nullptr);
    struct Case {
        const char* name;
        UINT id;
        int bufferMax;
        int result;
        std::u16string text;
    };
    // The size counts the terminator and the result does not: 15 characters fit in 16 units, while
    // 15 units leave room for 14.
    const Case cases[] = {
        {"whole, as the frame title is loaded", IDS_FRAME_TITLE, 20, 15, u"Smartphone 2003"},
        {"exact fit", IDS_FRAME_TITLE, 16, 15, u"Smartphone 2003"},
        {"one short", IDS_FRAME_TITLE, 15, 14, u"Smartphone 200"},
        {"room for the terminator only", IDS_FRAME_TITLE, 1, 0, u""},
        {"another block", IDS_CANCEL, 20, 6, u"Cancel"},
    };
    for (const auto& c : cases) {
        // The filler shows where writing stopped; 32 units exceed the largest size used, 20, so
        // the check at index bufferMax stays inside the vector.
        std::vector<WCHAR> buffer(32, u'#');
        EXPECT_EQ(LoadStringW(m, c.id, buffer.data(), c.bufferMax), c.result) << c.name;
        EXPECT_EQ(std::u16string(buffer.data()), c.text) << c.name;
        EXPECT_EQ(buffer[static_cast<size_t>(c.bufferMax)], u'#') << c.name << ": wrote past the buffer";
    }
}

TEST(ResourceApi, LoadStringOfAMissingString) {
    HINSTANCE m = GetModuleHandleW(nullptr);
    // 70000 does not fit in 16 bits; it must count as missing and not wrap to 4464.
    for (UINT id : {100u, 40011u, 5000u, 65535u, 70000u}) {
        // Starts non-empty, so a zero in the first unit proves that the failed call still wrote a
        // terminator.
        WCHAR buffer[8] = {u'x', u'x'};
        SetLastError(0);
        EXPECT_EQ(LoadStringW(m, id, buffer, 8), 0) << id;
        EXPECT_EQ(buffer[0], 0) << id;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND)) << id;
    }
    WCHAR buffer[8] = {};
    // A null buffer with a non-zero size and a negative size both give 0.
    EXPECT_EQ(LoadStringW(m, IDS_OK, nullptr, 8), 0);
    EXPECT_EQ(LoadStringW(m, IDS_OK, buffer, -1), 0);
}

TEST(ResourceApi, LoadStringWithZeroSizeGivesAPointerIntoTheResource) {
    HINSTANCE m = GetModuleHandleW(nullptr);
    const WCHAR* where = nullptr;
    // With size 0 the buffer argument is taken as the address of a pointer, which receives the
    // string's place in the resource; hence the cast.
    int n = LoadStringW(m, IDS_HELP, reinterpret_cast<LPWSTR>(&where), 0);
    ASSERT_EQ(n, 4);
    ASSERT_NE(where, nullptr);
    EXPECT_TRUE(ProgramResources().Contains(where));
    // Strings in a string table carry a length and need no terminator, so exactly n units are
    // copied.
    std::u16string text(static_cast<size_t>(n), u'\0');
    std::memcpy(text.data(), where, static_cast<size_t>(n) * sizeof(WCHAR));
    EXPECT_EQ(text, u"Help");
}

}  // namespace
}  // namespace kalvora::resources

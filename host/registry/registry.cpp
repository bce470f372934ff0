// The registry calls of the platform API over a FileStore. Every call reads the file afresh, so
// several processes share one registry; key handles are this process's own.
#include "host/api/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "host/kernel/errors.h"
#include "host/kernel/notice.h"
#include "host/kernel/paths.h"
#include "host/kernel/trace.h"
#include "host/kernel/utf.h"
#include "host/kernel/visible.h"
#include "host/registry/registry.h"
#include "host/registry/store.h"

namespace kalvora::registry {
namespace {

// Counted in UTF-16 units, so a character written as a surrogate pair uses two; a name of exactly
// 255 still passes.
constexpr std::size_t kMaxKeyNameLength = 255;
// Applies to the whole path below the root: the levels of the handle's own key count along with
// those of the sub-key.
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxValueNameLength = 16383;
// Handles are numbered from here and never reused, so a closed handle stays invalid.
constexpr std::uintptr_t kFirstHandle = 0x1000;

// The state shared by all calls in this process; `mutex` guards every field. `keys` maps a handle
// to a path, not to a place in the file, so a handle outlives any rewrite of the file, and a key
// that has vanished from it shows up only when a value is looked up.
struct Backend {
    std::mutex mutex;
    std::optional<FileStore> store;
    std::unordered_map<std::uintptr_t, KeyPath> keys;
    std::uintptr_t next = kFirstHandle;

    // Call with `mutex` held: the test and the creation are two steps.
    FileStore& Store() {
        if (!store) store.emplace(DefaultPath());
        return *store;
    }
};

Backend& TheBackend() {
    static Backend backend;
    return backend;
}

LONG FromErrno(int err) {
    return static_cast<LONG>(kernel::ErrorFromErrno(err));
}

// Judged by number alone, both ends included; such handles never have an entry in `keys`.
bool IsPredefined(HKEY key) {
    auto v = reinterpret_cast<std::uintptr_t>(key);
    return v >= reinterpret_cast<std::uintptr_t>(HKEY_CLASSES_ROOT) &&
           v <= reinterpret_cast<std::uintptr_t>(HKEY_CLASSES_ROOT) + 0x60;
}

// Needs the lock held. HKEY_CURRENT_USER is itself in the predefined range, so it must be tested
// first or it would be denied like the other roots. The path is copied out, which lets the caller
// extend it without changing the handle's entry; on failure it is left untouched.
LONG Resolve(Backend& b, HKEY key, KeyPath& path) {
    if (key == HKEY_CURRENT_USER) {
        path.clear();
        return ERROR_SUCCESS;
    }
    if (IsPredefined(key)) return ERROR_ACCESS_DENIED;
    auto it = b.keys.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == b.keys.end()) return ERROR_INVALID_HANDLE;
    path = it->second;
    return ERROR_SUCCESS;
}

// A name the file can hold on one line: no control characters, no unpaired surrogate.
bool Writable(std::u16string_view name) {
    for (char16_t c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return kalvora::kernel::ToUtf8Strict(name).has_value();
}

// Extends `path` by one element per level: "Software\Kalvora" adds two. A null or empty sub-key
// adds nothing and so means the handle's own key. Leading and doubled backslashes yield an empty
// part and are refused. After an error `path` may already hold the first parts, so the caller must
// drop it.
LONG AppendSubKey(LPCWSTR subKey, KeyPath& path) {
    if (!subKey) return ERROR_SUCCESS;
    std::u16string_view rest(subKey);
    while (!rest.empty()) {
        std::size_t slash = rest.find(u'\\');
        std::u16string_view part = rest.substr(0, slash);
        if (part.empty() || part.size() > kMaxKeyNameLength || !Writable(part)) return ERROR_INVALID_PARAMETER;
        path.emplace_back(part);
        if (path.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        if (slash == std::u16string_view::npos) break;
        rest.remove_prefix(slash + 1);
        // The loop would otherwise end on the empty rest and accept "A\" as "A".
        if (rest.empty()) return ERROR_INVALID_PARAMETER;  // a trailing backslash names nothing
    }
    return ERROR_SUCCESS;
}

// "Software\Kalvora", as the trace shows keys (the root is always HKEY_CURRENT_USER).
std::string TraceKey(const KeyPath& path) {
    std::string out;
    for (const std::u16string& part : path) {
        if (!out.empty()) out.push_back('\\');
        out += kalvora::kernel::ToUtf8Strict(part).value_or("?");
    }
    return out.empty() ? std::string("(root)") : out;
}

// Why the registry file at `path` was refused, in words: "it is a folder, not a regular file",
// "the symbolic link leads nowhere", or the errno's text.
std::string Reason(const std::string& path, int err) {
    struct stat st {};
    if ((err == EISDIR || err == ENXIO) && ::stat(path.c_str(), &st) == 0)
        return std::string("it is ") + kernel::FileTypeName(st.st_mode) + ", not a regular file";
    if (err == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return "the symbolic link leads nowhere";
    return std::strerror(err);
}

// A registry that cannot take or give the user's settings is said on the status row and stderr,
// and fails the step; the same text is said once.
void Refused(const std::string& what, const std::string& path, int err) {
    static std::string said;
    std::string text = what + " " + kernel::VisibleUtf8(path, false) + ": " + Reason(path, err);
    if (text == said) return;
    said = text;
    kalvora::notice::Fail(text);
}

// RegSetValueExW takes any type number, hence the numeric fallback.
std::string TypeName(DWORD type) {
    switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    default: return "type " + std::to_string(type);
    }
}

}  // namespace

void UseFile(std::string path) {
    Backend& b = TheBackend();
    std::lock_guard lock(b.mutex);
    b.store.emplace(std::move(path));
}

std::string DefaultPath() {
    // Without a home folder the store's first write fails and every read finds nothing.
    auto dir = kernel::ConfigDirPath();
    return dir ? *dir + "/registry.reg" : std::string();
}

}  // namespace kalvora::registry

using namespace kalvora::registry;

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR /*keyClass*/, DWORD /*options*/,
                     REGSAM /*desired*/, SECURITY_ATTRIBUTES* /*attributes*/, HKEY* result, LPDWORD disposition) {
    if (!result || reserved != 0) return ERROR_INVALID_PARAMETER;
    Backend& b = TheBackend();
    std::lock_guard lock(b.mutex);
    KeyPath path;
    if (LONG r = Resolve(b, key, path)) return r;
    if (LONG r = AppendSubKey(subKey, path)) return r;

    FileStore& store = b.Store();
    std::expected<Snapshot, int> snapshot = store.Load();
    if (!snapshot) {
        Refused("the registry cannot be read:", store.Path(), snapshot.error());
        return FromErrno(snapshot.error());
    }
    bool created = false;
    if (!KeyExists(snapshot->document, path)) {
        // A damaged file reads as empty: the key is opened as new but written only with the first
        // value stored, so opening (Settings, then Cancel) leaves the file as it is.
        std::expected<bool, int> written = store.Update(
            [&](Document& document) {
                created = AddKey(document, path);
                return created;
            },
            FileStore::Damaged::kKeep);
        if (written && !*written && snapshot->damaged) {
            created = true;
            kalvora::trace::Line("registry create %s: deferred, the file is damaged", TraceKey(path).c_str());
        }
        if (!written) {
            kalvora::trace::Line("registry create %s failed: %s", TraceKey(path).c_str(),
                                 std::strerror(written.error()));
            Refused("the registry cannot be written:", store.Path(), written.error());
            return FromErrno(written.error());
        }
        if (created) kalvora::trace::Line("registry create %s", TraceKey(path).c_str());
    }
    std::uintptr_t handle = b.next++;
    b.keys.emplace(handle, std::move(path));
    *result = reinterpret_cast<HKEY>(handle);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    Backend& b = TheBackend();
    std::lock_guard lock(b.mutex);
    KeyPath path;
    if (LONG r = Resolve(b, key, path)) return r;
    std::expected<Snapshot, int> snapshot = b.Store().Load();
    if (!snapshot) return FromErrno(snapshot.error());
    // `value` points into `snapshot`, which must stay alive until the bytes are copied. A null
    // name means the default value.
    const Item* value = FindValue(snapshot->document, path, valueName ? std::u16string_view(valueName) : u"");
    // A missing key, a missing value and a damaged file, which loads as an empty document, all end
    // here.
    if (!value) return ERROR_FILE_NOT_FOUND;

    const auto size = static_cast<DWORD>(value->data.size());
    if (type) *type = value->type;
    if (data) {
        // For a 10-byte value and a 4-byte buffer, nothing is copied, `*dataSize` becomes 10 and
        // the type is already set. With null `data` the call succeeds and reports just type and
        // size.
        if (*dataSize < size) {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (size) std::memcpy(data, value->data.data(), size);
    }
    if (dataSize) *dataSize = size;
    return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize) {
    if (reserved != 0 || (!data && dataSize)) return ERROR_INVALID_PARAMETER;
    std::u16string_view name = valueName ? std::u16string_view(valueName) : u"";
    if (name.size() > kMaxValueNameLength || !Writable(name)) return ERROR_INVALID_PARAMETER;
    Backend& b = TheBackend();
    std::lock_guard lock(b.mutex);
    KeyPath path;
    if (LONG r = Resolve(b, key, path)) return r;

    std::vector<std::uint8_t> bytes(data, data + dataSize);
    std::expected<bool, int> written = b.Store().Update([&](Document& document) {
        SetValue(document, path, name, type, std::move(bytes));
        return true;
    });
    const std::string shown = name.empty() ? std::string("@") : kalvora::kernel::ToUtf8Strict(name).value_or("?");
    if (!written) {
        kalvora::trace::Line("registry set %s %s %s %u bytes failed: %s", TraceKey(path).c_str(), shown.c_str(),
                             TypeName(type).c_str(), dataSize, std::strerror(written.error()));
        Refused("the setting was not stored:", b.Store().Path(), written.error());
        return FromErrno(written.error());
    }
    kalvora::trace::Line("registry set %s %s %s %u bytes", TraceKey(path).c_str(), shown.c_str(),
                         TypeName(type).c_str(), dataSize);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (IsPredefined(key)) return ERROR_SUCCESS;
    Backend& b = TheBackend();
    std::lock_guard lock(b.mutex);
    // Erasing an unknown handle removes nothing, so a second close of the same handle reports
    // ERROR_INVALID_HANDLE.
    return b.keys.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

/*
 * Fills one table of libsystemd function pointers on first use and keeps it for the run. The table
 * comes either wholly from the library or wholly from stubs that return failure values, so callers
 * never meet a null pointer. Get(), Missing() and ErrorText() all go through the same single load.
 */
#include "host/kernel/systemd.h"

#include <dlfcn.h>

#include <cstring>
#include <type_traits>

#include "host/kernel/trace.h"

namespace kalvora::sd {
namespace {

constexpr char kLibrary[] = "libsystemd.so.0";

// What a function answers when the library is not there.
template <class R>
R Failed() {
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return static_cast<R>(-ELIBACC);
}

// Takes a function pointer type apart to build a function of the same signature that ignores its
// arguments.
template <class F>
struct Stub;
template <class R, class... A>
struct Stub<R (*)(A...)> {
    static R Call(A...) { return Failed<R>(); }
};
// A C variadic signature is a distinct type that the specialisation above does not match.
template <class R, class... A>
struct Stub<R (*)(A..., ...)> {
    static R Call(A..., ...) { return Failed<R>(); }
};

// The stubs' types drop the functions' format attributes (sd_journal_send's printf check), which
// only matter to a caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
constexpr Library kStubs{
#define KALVORA_SD_STUB(name) &Stub<decltype(&::sd_##name)>::Call,
    KALVORA_SD_FUNCTIONS(KALVORA_SD_STUB)
#undef KALVORA_SD_STUB
};
#pragma GCC diagnostic pop

struct Loaded {
    // Starting from the stubs lets the constructor return early at any point and still leave every
    // entry callable.
    Library functions = kStubs;
    std::string missing;

    Loaded() {
        // RTLD_LOCAL: its symbols serve only the lookups below. The handle is kept to the end.
        void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror() clears its message when read and may give null, so it is called once and
            // tested.
            const char* why = dlerror();
            missing = why ? why : std::string(kLibrary) + ": cannot be loaded";
            trace::Line("libsystemd: %s", missing.c_str());
            return;
        }
        // Filled apart from `functions`, so a library lacking one symbol never leaves a
        // half-replaced table.
        Library found{};
        bool complete = true;
#define KALVORA_SD_LOOKUP(name)                                       \
    if (void* address = dlsym(handle, "sd_" #name))                   \
        found.name = reinterpret_cast<decltype(found.name)>(address); \
    else if (complete) {                                              \
        complete = false;                                             \
        missing = std::string(kLibrary) + " has no sd_" #name;        \
    }
        // Looks up every name but records only the first one missing.
        KALVORA_SD_FUNCTIONS(KALVORA_SD_LOOKUP)
#undef KALVORA_SD_LOOKUP
        if (!complete) {
            trace::Line("libsystemd: %s", missing.c_str());
            // The addresses in `found` are discarded with it, so nothing points into the closed
            // library.
            dlclose(handle);
            return;
        }
        functions = found;
        trace::Line("libsystemd: loaded %s", kLibrary);
    }
};

const Loaded& Load() {
    // Initialised once, with concurrent callers waiting; a failed load is therefore not retried.
    static const Loaded loaded;
    return loaded;
}

}  // namespace

const Library& Get() {
    return Load().functions;
}

const std::string& Missing() {
    return Load().missing;
}

std::string ErrorText(int negativeErrno) {
    // The library itself could return -ELIBACC, so Missing() is used only when it has a text.
    if (negativeErrno == -ELIBACC && !Missing().empty()) return Missing();
    return std::strerror(-negativeErrno);
}

}  // namespace kalvora::sd

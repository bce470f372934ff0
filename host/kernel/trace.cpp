#include "host/kernel/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "host/kernel/visible.h"

namespace kalvora::trace {
namespace {

FILE* g_file = nullptr;

}  // namespace

bool Open(const std::string& path) {
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    // The trace holds the own number, the service centre and the AT traffic: a new file is the
    // user's alone. An existing one (or /dev/stderr, a pipe) is appended to as it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return false;
    g_file = ::fdopen(fd, "a");
    if (!g_file) {
        ::close(fd);
        return false;
    }
    std::setvbuf(g_file, nullptr, _IOLBF, 0);
    return true;
}

bool Enabled() {
    return g_file != nullptr;
}

void Line(const char* format, ...) {
    if (!g_file) return;
    char small[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    std::string text;
    if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        va_start(args, format);
        std::vsnprintf(text.data(), text.size(), format, args);
        va_end(args);
        text.resize(static_cast<size_t>(n));
    }
    // Lines carry outside text (modem answers, names, paths): every control character, CR and LF
    // too, is shown as \xNN, so the trace stays one event per line and safe to print.
    const std::string visible = kernel::VisibleUtf8(text, false);
    std::fwrite(visible.data(), 1, visible.size(), g_file);
    std::fputc('\n', g_file);
}

}  // namespace kalvora::trace

#include "host/kernel/trace.h"

#include <cstdarg>
#include <cstdio>

namespace kalvora::trace {
namespace {

FILE* g_file = nullptr;

}  // namespace

bool Open(const std::string& path) {
    if (g_file) std::fclose(g_file);
    g_file = std::fopen(path.c_str(), "a");
    if (g_file) std::setvbuf(g_file, nullptr, _IOLBF, 0);
    return g_file != nullptr;
}

bool Enabled() { return g_file != nullptr; }

void Line(const char* format, ...) {
    if (!g_file) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(g_file, format, args);
    va_end(args);
    std::fputc('\n', g_file);
}

}  // namespace kalvora::trace

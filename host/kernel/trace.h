// Host event trace (--trace FILE): one line per event (foreground requests, AT traffic, ICMP,
// registry writes). Off unless the runtime opened a file; every call is then a cheap no-op. A new
// trace file is created 0600. Control characters in a line (outside text) are written as \xNN.
#pragma once

#include <string>

namespace kalvora::trace {

bool Open(const std::string& path);
bool Enabled();
// Writes one line; a trailing newline is added.
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kalvora::trace

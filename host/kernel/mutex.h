// What the named mutexes found, for the runtime: whether the program's last named mutex was
// already held by another instance, and by which process.
#pragma once

#include <optional>

namespace kalvora::kernel {

// After the latest CreateMutexW of a named mutex: the holder's process id when the name was
// already held (ERROR_ALREADY_EXISTS), 0 when held by a process that has not said its id yet;
// nullopt when that creation made this process the holder, or none was made.
std::optional<int> NamedMutexHeldElsewhere();

}  // namespace kalvora::kernel

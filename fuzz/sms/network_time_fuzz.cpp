// The kept network-time file fed arbitrary bytes, read as a later run of the same boot reads it,
// and carried forward by a boot clock far along. The file lives in memory (memfd), reached by
// its /proc path as the program reaches its state file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/sms/network_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kalvora::sms::NetworkTime;
    static const int fd = ::memfd_create("network-time", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    // About 146 years since boot: every kept boot-clock reading up to it belongs to this boot.
    const NetworkTime::Source source{[] { return int64_t{1} << 62; }, [] { return std::string("boot-a"); }};
    NetworkTime time(path, source);
    if (auto now = time.Now()) {
        if (now->age.count() < 0) __builtin_trap();
    }
    return 0;
}

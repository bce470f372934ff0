// Named mutexes between processes. A named mutex is a file in the runtime folder, locked with
// flock(LOCK_EX | LOCK_NB) by the process that created it first. The lock belongs to the open file
// description, so the kernel drops it when the holder closes it or dies (also by SIGKILL): a
// crashed instance never blocks the next start. The files themselves stay; unlinking a lock file
// while another process may be opening it would let two processes "hold" the same name.
//
// Only what the program relies on is modelled: "does another holder exist" (ERROR_ALREADY_EXISTS).
// Waiting on or releasing the mutex is not offered; initialOwner is accepted and has no effect.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "host/api/kernel.h"
#include "host/kernel/handles.h"
#include "host/kernel/errors.h"
#include "host/kernel/paths.h"
#include "host/kernel/trace.h"
#include "host/kernel/unique_fd.h"

namespace kalvora::kernel {
namespace {

class NamedMutex final : public KernelObject {
public:
    explicit NamedMutex(int fd) : fd_(fd) {}

private:
    UniqueFd fd_;  // none for an unnamed mutex
};


}  // namespace
}  // namespace kalvora::kernel

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* /*attributes*/, BOOL /*initialOwner*/, LPCWSTR name) {
    using namespace kalvora::kernel;
    if (!name || !*name) {
        SetLastError(ERROR_SUCCESS);
        return InsertHandle(std::make_unique<NamedMutex>(-1));
    }
    auto dir = RuntimeDir();
    if (!dir) {
        SetLastError(ErrorFromErrno(dir.error()));
        return nullptr;
    }
    std::u16string_view text(name);
    std::string path = *dir + "/mutex-" + EscapeName(text, 200);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    DWORD status = ERROR_SUCCESS;
    if (rc != 0) {
        if (errno != EWOULDBLOCK) {
            int err = errno;
            close(fd);
            SetLastError(ErrorFromErrno(err));
            return nullptr;
        }
        status = ERROR_ALREADY_EXISTS;  // another holder, in this process or another
    }
    HANDLE handle = InsertHandle(std::make_unique<NamedMutex>(fd));
    kalvora::trace::Line("mutex %s %s", path.c_str(), status == ERROR_ALREADY_EXISTS ? "exists" : "created");
    SetLastError(status);
    return handle;
}

BOOL CloseHandle(HANDLE handle) {
    if (!kalvora::kernel::CloseKernelHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Named mutexes between processes. A named mutex is a file in the runtime folder, locked with
// flock(LOCK_EX | LOCK_NB) by the process that created it first. The lock belongs to the open file
// description, so the kernel drops it when the holder closes it or dies (also by SIGKILL): a
// crashed instance never blocks the next start. The files themselves stay; unlinking a lock file
// while another process may be opening it would let two processes "hold" the same name.
//
// Only what the program relies on is modelled: "does another holder exist" (ERROR_ALREADY_EXISTS).
// Waiting on or releasing the mutex is not offered; initialOwner is accepted and has no effect.
//
// The holder writes its process id into the file ("1234\n"), so that a later start can say
// which process holds the name. The id is a hint for messages only, never trusted for anything:
// the lock alone decides who holds the name.
#include "host/kernel/mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "host/api/kernel.h"
#include "host/kernel/errors.h"
#include "host/kernel/handles.h"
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

std::optional<int> g_heldElsewhere;

void WriteHolderId(int fd) {
    const std::string text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) return;
    kalvora::trace::Line("mutex: could not write the holder's process id, errno %d", errno);
}

// 0 when the file holds no process id (yet).
int ReadHolderId(int fd) {
    char text[16];
    const ssize_t n = pread(fd, text, sizeof text, 0);
    if (n <= 1 || text[n - 1] != '\n') return 0;
    int pid = 0;
    auto [end, ec] = std::from_chars(text, text + n - 1, pid);
    return ec == std::errc() && end == text + n - 1 && pid > 0 ? pid : 0;
}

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
        g_heldElsewhere = ReadHolderId(fd);
    } else {
        WriteHolderId(fd);
        g_heldElsewhere.reset();
    }
    HANDLE handle = InsertHandle(std::make_unique<NamedMutex>(fd));
    kalvora::trace::Line("mutex %s %s", path.c_str(), status == ERROR_ALREADY_EXISTS ? "exists" : "created");
    SetLastError(status);
    return handle;
}

namespace kalvora::kernel {

std::optional<int> NamedMutexHeldElsewhere() {
    return g_heldElsewhere;
}

}  // namespace kalvora::kernel

BOOL CloseHandle(HANDLE handle) {
    if (!kalvora::kernel::CloseKernelHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

#include "host/kernel/published.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "host/kernel/notice.h"
#include "host/kernel/paths.h"
#include "host/kernel/trace.h"

namespace kalvora::kernel {
namespace {

constexpr char kRequest[] = "foreground";
constexpr size_t kMaxEscapedName = 64;
// Datagrams read per call, so that a flood cannot keep the caller away from its own work.
constexpr int kMaxDatagramsPerCall = 64;

int g_delivered = 0;

// Where a window's socket lives. The address is the full path when it fits sun_path; a longer
// runtime folder is reached through /proc/self/fd of an open descriptor of the folder, which
// keeps the address short whatever the folder's length.
struct Target {
    std::string path;
    UniqueFd dir;
    sockaddr_un addr{};
    socklen_t length = 0;
};

std::expected<Target, int> TargetFor(std::u16string_view cls, std::u16string_view title) {
    auto dir = RuntimeDir();
    if (!dir) return std::unexpected(dir.error());
    std::string name = EscapeName(cls, SIZE_MAX) + "+" + EscapeName(title, SIZE_MAX);
    if (name.size() > kMaxEscapedName) name = HashName(name);
    name = "win-" + name;
    Target t;
    t.path = *dir + "/" + name;
    t.addr.sun_family = AF_UNIX;
    std::string address = t.path;
    if (address.size() >= sizeof(t.addr.sun_path)) {
        int fd = open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);  // checked, never a link
        if (fd < 0) return std::unexpected(errno);
        t.dir = UniqueFd(fd);
        address = "/proc/self/fd/" + std::to_string(fd) + "/" + name;
        if (address.size() >= sizeof(t.addr.sun_path)) return std::unexpected(ENAMETOOLONG);
    }
    std::memcpy(t.addr.sun_path, address.c_str(), address.size() + 1);
    t.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + 1);
    return t;
}

// The folder-wide lock under which sockets are created and stale ones removed. Waits a bounded
// time: a holder only ever does a few quick calls, and a stopped holder must not block us.
class PublishLock {
public:
    explicit PublishLock(const std::string& socketPath) {
        std::string path = socketPath.substr(0, socketPath.rfind('/')) + "/windows.lock";
        fd_ = UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
        if (fd_.Get() < 0) return;
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool held() const { return held_; }

private:
    UniqueFd fd_;
    bool held_ = false;
};

enum class Probe { kLive, kStale, kAbsent };

// Connects a datagram socket to the target. kLive hands back the connected socket.
Probe Connect(const Target& t, UniqueFd* connected) {
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0) return Probe::kAbsent;
    int rc;
    do {
        rc = connect(fd.Get(), reinterpret_cast<const sockaddr*>(&t.addr), t.length);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        if (connected) *connected = std::move(fd);
        return Probe::kLive;
    }
    // ECONNREFUSED: a file is there but no socket is bound to it, i.e. its process is gone.
    return errno == ECONNREFUSED ? Probe::kStale : Probe::kAbsent;
}

// Removes a stale socket file, after checking again under the lock that it is still stale.
void RemoveStale(const Target& t) {
    PublishLock lock(t.path);
    if (!lock.held()) return;
    if (Connect(t, nullptr) == Probe::kStale && unlink(t.path.c_str()) == 0) {
        trace::Line("window %s: removed stale socket", t.path.c_str());
    }
}

std::optional<std::pair<unsigned long long, unsigned long long>> Identity(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair<unsigned long long, unsigned long long>(st.st_dev, st.st_ino);
}

}  // namespace

PublishedWindow::PublishedWindow(int fd, std::string path, unsigned long long dev, unsigned long long ino)
    : fd_(fd), path_(std::move(path)), dev_(dev), ino_(ino) {}

PublishedWindow::PublishedWindow(PublishedWindow&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), dev_(other.dev_), ino_(other.ino_) {}

PublishedWindow& PublishedWindow::operator=(PublishedWindow&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        dev_ = other.dev_;
        ino_ = other.ino_;
    }
    return *this;
}

PublishedWindow::~PublishedWindow() {
    Release();
}

void PublishedWindow::Release() {
    if (!fd_) return;
    {
        // Remove the file only while it is still ours: after a stale-file clean-up elsewhere the
        // name may already belong to another process's window.
        PublishLock lock(path_);
        auto id = Identity(path_);
        if (id && id->first == dev_ && id->second == ino_) unlink(path_.c_str());
    }
    fd_.Reset();
}

std::expected<PublishedWindow, int> PublishedWindow::Publish(std::u16string_view cls, std::u16string_view title) {
    auto target = TargetFor(cls, title);
    if (!target) return std::unexpected(target.error());
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0) return std::unexpected(errno);
    int on = 1;
    // Every datagram then carries its sender's pid, uid and gid, filled in by the kernel.
    if (setsockopt(fd.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return std::unexpected(errno);

    PublishLock lock(target->path);
    auto bindOnce = [&] {
        return bind(fd.Get(), reinterpret_cast<const sockaddr*>(&target->addr), target->length) == 0 ? 0 : errno;
    };
    int err = bindOnce();
    if (err == EADDRINUSE && lock.held()) {
        // Someone's socket file is there: a live window of that name, or one left by a killed
        // process, which we replace.
        if (Connect(*target, nullptr) != Probe::kLive) {
            unlink(target->path.c_str());
            trace::Line("window %s: replaced stale socket", target->path.c_str());
            err = bindOnce();
        }
    }
    if (err != 0) return std::unexpected(err);
    chmod(target->path.c_str(), 0600);
    auto id = Identity(target->path);
    if (!id) return std::unexpected(errno);
    trace::Line("window %s: published", target->path.c_str());
    return PublishedWindow(fd.Release(), target->path, id->first, id->second);
}

int PublishedWindow::TakeForegroundRequests() {
    if (!fd_) return 0;
    const uid_t self = getuid(), effective = geteuid();
    int requests = 0;
    for (int i = 0; i < kMaxDatagramsPerCall; ++i) {
        char data[64];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{data, sizeof data};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd_.Get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // EAGAIN: nothing more waiting
        }
        const ucred* cred = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
            } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                // Descriptors nobody asked for: close them rather than leak them.
                size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t k = 0; k < count; ++k) {
                    int passed;
                    std::memcpy(&passed, CMSG_DATA(c) + k * sizeof(int), sizeof passed);
                    close(passed);
                }
            }
        }
        if (!cred || (cred->uid != self && cred->uid != effective)) {
            trace::Line("window %s: dropped a datagram from another user", path_.c_str());
            continue;
        }
        bool truncated = (msg.msg_flags & MSG_TRUNC) != 0;
        std::string_view text(data, static_cast<size_t>(n));
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (!truncated && text == kRequest) {
            trace::Line("window %s: foreground request from pid %d", path_.c_str(), static_cast<int>(cred->pid));
            notice::Set("Brought forward by a new start, pid " + std::to_string(cred->pid));
            ++requests;
        } else {
            trace::Line("window %s: ignored a malformed request of %zd bytes", path_.c_str(), n);
        }
    }
    return requests;
}

bool FindPublishedWindow(std::u16string_view cls, std::u16string_view title) {
    auto target = TargetFor(cls, title);
    if (!target) return false;
    switch (Connect(*target, nullptr)) {
    case Probe::kLive: return true;
    case Probe::kStale: RemoveStale(*target); return false;
    case Probe::kAbsent: return false;
    }
    return false;
}

bool RequestForeground(std::u16string_view cls, std::u16string_view title) {
    auto target = TargetFor(cls, title);
    if (!target) return false;
    UniqueFd connected;
    switch (Connect(*target, &connected)) {
    case Probe::kLive: break;
    case Probe::kStale: RemoveStale(*target); return false;
    case Probe::kAbsent: return false;
    }
    ssize_t n;
    do {
        n = send(connected.Get(), kRequest, sizeof kRequest - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    bool sent = n == static_cast<ssize_t>(sizeof kRequest - 1);
    if (sent) ++g_delivered;
    trace::Line("window %s: foreground request %s", target->path.c_str(), sent ? "sent" : "not delivered");
    return sent;
}

int ForegroundRequestsDelivered() {
    return g_delivered;
}

}  // namespace kalvora::kernel

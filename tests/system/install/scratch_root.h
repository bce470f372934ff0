// Fixtures for the install tests: Kalvora installed into a scratch root (from the build tree by
// `cmake --install` with DESTDIR, or from the Debian package by `dpkg -x`), and a child process
// that is changed (network namespace, capabilities, user) before it runs a program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/capability.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/require.h"

namespace kalvora::testing {

// Runs argv (argv[0] a path) in a forked child: `prepare` runs there first (false: the child
// exits 121 without running argv), then stdin is `input`, the environment gains `env`, and the
// child is killed after `limit`.
inline ProcessResult RunPrepared(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                 const std::string& input, std::chrono::milliseconds limit,
                                 const std::function<bool()>& prepare = {}) {
    return RunProcess(argv, env, input, limit, prepare);
}

inline ProcessResult Exec(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          const std::string& input = "", std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return RunPrepared(argv, env, input, limit);
}

// Removes `cap` from every set of this process (bounding, ambient, inheritable, permitted,
// effective), so that neither it nor any program it runs, root or not, can have it again.
inline bool DropCapability(int cap) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, cap, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned word = static_cast<unsigned>(cap) / 32, bit = 1u << (static_cast<unsigned>(cap) % 32);
    data[word].effective &= ~bit;
    data[word].permitted &= ~bit;
    data[word].inheritable &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Whether this process has `cap` in its effective set.
inline bool HasCapability(int cap) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[static_cast<unsigned>(cap) / 32].effective >> (static_cast<unsigned>(cap) % 32)) & 1u;
}

inline bool WriteText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

inline std::string ReadText(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

inline bool OnPath(const std::string& name) {
    for (const char* dir : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// A scratch root with Kalvora installed under root()/usr. `error` says why it could not be made.
class ScratchRoot {
public:
    // cmake --install of the build tree, DESTDIR=root, --prefix `prefix`.
    static std::unique_ptr<ScratchRoot> FromBuildTree(const std::string& prefix = "/usr") {
        std::unique_ptr<ScratchRoot> p(new ScratchRoot);
        ScratchRoot& s = *p;
        s.prefix_ = prefix;
        auto r = Exec({CMake(), "--install", BuildDir(), "--prefix", prefix, "--component", "kalvora"},
                      {{"DESTDIR", s.root()}});
        if (r.exitCode != 0) s.error_ = "cmake --install failed: " + r.out + r.err;
        return p;
    }

    // The Debian package made by cpack from the build tree, unpacked with dpkg -x.
    static std::unique_ptr<ScratchRoot> FromPackage() {
        std::unique_ptr<ScratchRoot> p(new ScratchRoot);
        ScratchRoot& s = *p;
        s.prefix_ = "/usr";
        const std::string cpack = std::filesystem::path(CMake()).parent_path() / "cpack";
        const std::string out = s.dir_ / "package";
        auto r =
            Exec({cpack, "--config", BuildDir() + "/CPackConfig.cmake", "-B", out}, {}, "", std::chrono::seconds(120));
        if (r.exitCode != 0) {
            s.error_ = "cpack failed: " + r.out + r.err;
            return p;
        }
        for (const auto& e : std::filesystem::directory_iterator(out))
            if (e.path().extension() == ".deb") s.deb_ = e.path();
        if (s.deb_.empty()) {
            s.error_ = "cpack made no .deb: " + r.out;
            return p;
        }
        r = Exec({"/usr/bin/dpkg", "-x", s.deb_, s.root()});
        if (r.exitCode != 0) s.error_ = "dpkg -x failed: " + r.err;
        return p;
    }

    const std::string& error() const { return error_; }
    std::string root() const { return dir_ / "root"; }
    std::string Path(const std::string& relative) const { return root() + prefix_ + "/" + relative; }
    std::string kalvora() const { return Path("bin/kalvora"); }
    std::string modem() const { return Path("bin/kalvora-modem"); }
    const std::string& deb() const { return deb_; }
    const TempDir& dir() const { return dir_; }

    static std::string CMake() {
        for (const char* p : {"/usr/bin/cmake", "/usr/local/bin/cmake"})
            if (::access(p, X_OK) == 0) return p;
        return "cmake";
    }

private:
    ScratchRoot() { std::filesystem::create_directories(dir_ / "root"); }

    TempDir dir_;
    std::string prefix_;
    std::string deb_;
    std::string error_;
};

// Private runtime, config and state folders for one run of the installed program.
struct UserDirs {
    UserDirs() {
        for (const char* d : {"run", "config", "state"})
            std::filesystem::create_directories(dir / d);
        ::chmod((dir / "run").c_str(), 0700);
    }
    std::map<std::string, std::string> Env() const {
        return {
            {"XDG_RUNTIME_DIR", dir / "run"}, {"XDG_CONFIG_HOME", dir / "config"}, {"XDG_STATE_HOME", dir / "state"}};
    }
    TempDir dir;
};

}  // namespace kalvora::testing

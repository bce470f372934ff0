// The daemons the clock tests talk to, run in the background for one test: a private D-Bus
// daemon, python3-dbusmock's timedated, a chronyd that never touches this machine's clock.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/process.h"

namespace kalvora::testing {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Checks `ready` every 50 ms until it holds or `limit` has passed; says whether it held.
inline bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

inline bool Executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// The status row of a headless screen dump: its second row from the bottom.
inline std::string StatusRow(const std::string& screen) {
    std::vector<std::string> rows;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    return rows.size() >= 2 ? rows[rows.size() - 2] : "";
}

}  // namespace kalvora::testing

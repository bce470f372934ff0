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

// System tests that need root, a tool or a kernel feature report a skip without it; under CI
// (KALVORA_REQUIRE_ALL=1) such a skip is a failure instead.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kalvora::testing {

inline bool RequireAll() {
    const char* v = std::getenv("KALVORA_REQUIRE_ALL");
    return v && *v && std::string(v) != "0";
}

inline std::string BuildDir() {
    const char* v = std::getenv("KALVORA_BUILD_DIR");
#ifdef KALVORA_BUILD_DIR_DEFAULT
    return v ? v : KALVORA_BUILD_DIR_DEFAULT;
#else
    return v ? v : ".";
#endif
}

inline std::string SourceDir() {
    const char* v = std::getenv("KALVORA_SOURCE_DIR");
#ifdef KALVORA_SOURCE_DIR_DEFAULT
    return v ? v : KALVORA_SOURCE_DIR_DEFAULT;
#else
    return v ? v : ".";
#endif
}

}  // namespace kalvora::testing

// Use at the top of a test: KALVORA_REQUIRE(geteuid() == 0, "needs root for network namespaces");
#define KALVORA_REQUIRE(cond, why)                                                 \
    do {                                                                           \
        if (!(cond)) {                                                             \
            if (::kalvora::testing::RequireAll()) FAIL() << "required: " << (why); \
            GTEST_SKIP() << (why);                                                 \
        }                                                                          \
    } while (0)

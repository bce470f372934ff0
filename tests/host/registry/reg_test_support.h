// Helpers for the registry tests: whole-file reads and writes, hex. Temporary folders are the
// shared TempDir of tests/support/process.h.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>  // before process.h, which uses chmod without it

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kalvora::testing {

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// "2b 00 31" for the bytes 0x2B 0x00 0x31.
inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        if (!out.empty()) out.push_back(' ');
        out += buf;
    }
    return out;
}

inline std::string Hex(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    return Hex(std::vector<std::uint8_t>(p, p + size));
}

// UTF-16 LE with a byte-order mark, from ASCII/UTF-8 text, as Windows' own export writes it.
inline std::string Utf16LeFile(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xff));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

}  // namespace kalvora::testing

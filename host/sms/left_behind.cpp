/*
 * Keeps a short list of records in a text file: a format line, then one line per record with two
 * hex words and a number. Nothing is cached between calls: a lookup or a change reads the file
 * afresh, and a change writes the whole list to a temporary file that then replaces the old one.
 * Failures are silent, so a caller cannot tell a lost change from a kept one.
 */
#include "host/sms/left_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "host/kernel/paths.h"

namespace kalvora::sms {
namespace {

constexpr const char* kFormat = "kalvora-left-behind-1";
constexpr size_t kMaxBytes = 16384;
constexpr size_t kMaxLines = 16;  // modems remembered at most

// A text as one word of the file: hex of its bytes, never empty.
std::string Hex(std::string_view text) {
    // The leading x keeps an empty text a word of its own; without it the reader would take the
    // next field in its place. "A1" becomes x4131.
    static const char digits[] = "0123456789abcdef";
    std::string out = "x";
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

std::optional<std::string> Unhex(std::string_view word) {
    // The x plus two digits per byte makes the length odd: x4131 has 5 characters, and an x alone
    // gives back an empty text.
    if (word.empty() || word[0] != 'x' || word.size() % 2 != 1) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 1; i < word.size(); i += 2) {
        const int hi = nibble(word[i]), lo = nibble(word[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

std::vector<LeftBehind> ReadAll(const std::string& file) {
    std::vector<LeftBehind> all;
    if (file.empty()) return all;
    // A regular file only: a FIFO in its place would hold the program at the open.
    std::istringstream in(kernel::ReadRegularFile(file, kMaxBytes).value_or(std::string()));
    std::string line;
    if (!std::getline(in, line) || line != kFormat) return all;  // missing, damaged or another format
    while (std::getline(in, line) && all.size() < kMaxLines) {
        std::istringstream words(line);
        std::string modem, number;
        int reference = 0;
        // A line that does not parse is skipped alone and the others still count; the next rewrite
        // drops it from the file.
        if (!(words >> modem >> number >> reference) || reference < -1 || reference > 255) continue;
        auto m = Unhex(modem);
        auto n = Unhex(number);
        if (m && n) all.push_back(LeftBehind{*m, *n, reference});
    }
    return all;
}

}  // namespace

std::string LeftBehindFile::Beside(const std::string& networkTimeFile) {
    const auto slash = networkTimeFile.rfind('/');
    if (networkTimeFile.empty() || slash == std::string::npos) return {};
    return networkTimeFile.substr(0, slash + 1) + "left-behind";
}

std::vector<LeftBehind> LeftBehindFile::Find(const std::string& modem) const {
    std::vector<LeftBehind> all = ReadAll(file_);
    std::erase_if(all, [&](const LeftBehind& l) { return l.modem != modem; });
    return all;
}

void LeftBehindFile::Record(const LeftBehind& what) const {
    Write(what, true);
}

void LeftBehindFile::Forget(const LeftBehind& what) const {
    Write(what, false);
}

void LeftBehindFile::Write(const LeftBehind& what, bool keep) const {
    if (file_.empty()) return;
    std::vector<LeftBehind> all = ReadAll(file_);
    const size_t before = all.size();
    // Taking out an equal record first means that recording it again moves it to the front instead
    // of listing it twice.
    std::erase(all, what);
    if (!keep && all.size() == before) return;  // nothing to forget
    if (keep) all.insert(all.begin(), what);    // the newest first: the oldest give way
    // With 16 records kept, a new one makes 17 and the last, the oldest, is cut.
    if (all.size() > kMaxLines) all.resize(kMaxLines);
    if (all.empty()) {
        std::remove(file_.c_str());
        return;
    }
    std::string text = std::string(kFormat) + '\n';
    for (const LeftBehind& l : all)
        text += Hex(l.modem) + ' ' + Hex(l.number) + ' ' + std::to_string(l.reference) + '\n';
    const std::string tmp = file_ + ".tmp";
    // Made 0600 (and refused unless a regular file), written whole, then put in place.
    auto made = kernel::OpenRegularFile(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (!made) return;  // no state folder: nothing is kept
    const int fd = *made;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the real name on an
    // incomplete file.
    const bool whole = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!whole || std::rename(tmp.c_str(), file_.c_str()) != 0) std::remove(tmp.c_str());
}

}  // namespace kalvora::sms

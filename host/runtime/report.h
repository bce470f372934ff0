// The run's results for machines, made from the host's record (host/kernel/results.h): the
// `--json` document and the `--metrics` text file. Their fields are documented in the manual page
// (kalvora.1, JSON OUTPUT and METRICS) and kept stable within a major version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/kernel/results.h"

namespace kalvora::runtime {

// The log's text, cut into lines as the program appends it (CR LF, LF or CR end a line).
class LogLines {
public:
    void Append(std::u16string_view text);
    // Every line, the unended last one included.
    std::vector<std::string> Lines() const;

private:
    std::vector<std::string> lines_;
    std::u16string open_;
    bool afterCr_ = false;
};

struct RunReport {
    std::vector<std::string> log;
    std::vector<results::Event> events;
    std::string modemHash;               // empty: none
    std::optional<bool> modemReachable;  // unknown without an SMS call
    std::string backend;                 // the --clock backend: "virtual", "system", ...
    int exitStatus = 0;
    int64_t finishedMs = 0;  // when the run ended, ms since 1970 (the metrics' stamp)
};

// The source's words for machines of a failure's call and code: "C: 0x48f F: SmsGetTime".
std::string StatusLine(const results::Failure& failure);

// One JSON document (UTF-8, one line, a final LF).
std::string JsonDocument(const RunReport& report);
// The Prometheus text exposition of the run.
std::string MetricsText(const RunReport& report);
// Writes `text` to `path` whole: a temporary file beside it, then renamed over it. "" when done,
// else why not.
std::string WriteWhole(const std::string& path, std::string_view text);

}  // namespace kalvora::runtime

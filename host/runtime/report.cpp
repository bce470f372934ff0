/*
 * Renders a finished RunReport as JSON or as Prometheus text, each by one walk over the events in
 * their recorded order. The JSON keeps each clock setting and failure as an entry of its own,
 * while the metrics keep the last setting and count equal failures together. Both return strings
 * and touch no file; WriteWhole is the step that puts a text on disk. LogLines works apart from
 * them, turning UTF-16 text that arrives in pieces into UTF-8 lines.
 */
#include "host/runtime/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "host/kernel/clock.h"
#include "host/kernel/utf.h"

namespace kalvora::runtime {
namespace {

using nlohmann::json;

// "2030-01-03T09:05:07.250Z".
std::string Iso(int64_t unixMs) {
    const SYSTEMTIME t = kernel::UnixMsToSystemTime(unixMs);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// An absent value becomes null rather than a missing key, so readers find the same keys in each
// entry.
json Optional(const std::optional<int64_t>& v) {
    return v ? json(*v) : json(nullptr);
}

// The backend belongs to the run, not to the setting, so it is passed in and is the same for each
// entry.
json ClockJson(const results::ClockSetting& c, const std::string& backend) {
    return json{{"utc", Iso(c.utcMs)},
                {"utc_ms", c.utcMs},
                {"moved_ms", c.movedMs},
                {"fed", c.fed},
                {"clock", c.clock},
                {"backend", backend},
                {"source", c.sourceKind.empty() ? json(nullptr) : json(c.sourceKind)},
                {"source_text", c.sourceWords.empty() ? json(nullptr) : json(c.sourceWords)},
                {"age_ms", Optional(c.ageMs)},
                {"margin_ms", Optional(c.marginMs)},
                {"zone", nullptr},
                {"zone_text", c.zoneText.empty() ? json(nullptr) : json(c.zoneText)}};
}

// A label value with \, " and LF escaped as the text format asks.
std::string Label(std::string_view v) {
    // A backslash or quote gets a backslash in front and is then appended itself; a line feed is
    // replaced outright, so a label never breaks its sample's line.
    std::string out;
    for (char c : v) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Call it once per metric, before its samples. The help text goes out unescaped, so it must hold
// no line feed or backslash.
void Metric(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// Milliseconds as seconds, exactly: "1893661507.5", "-0.25".
std::string Seconds(int64_t ms) {
    // Negating as unsigned keeps the lowest int64_t defined. The sign is printed apart because
    // -250 / 1000 is 0 and would lose it.
    const uint64_t magnitude = ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    char text[48];
    std::snprintf(text, sizeof text, "%s%llu.%03llu", ms < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 1000), static_cast<unsigned long long>(magnitude % 1000));
    std::string out = text;
    // The point ends the trimming, so zeros of the whole part stay: 10000 ms gives "10.000", then
    // "10.", then "10".
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

}  // namespace

// A CR ends the line at once and afterCr_ makes the next LF count as part of it, even in a later
// call: "a\r" then "\nb" gives the line "a" and leaves "b" open.
void LogLines::Append(std::u16string_view text) {
    for (char16_t c : text) {
        if (c == u'\n' && afterCr_) {
            afterCr_ = false;
            continue;
        }
        afterCr_ = c == u'\r';
        if (c == u'\r' || c == u'\n') {
            // Converting only whole lines lets a surrogate pair split between two calls come
            // together first.
            lines_.push_back(kernel::ToUtf8(open_));
            open_.clear();
        } else {
            open_ += c;
        }
    }
}

// The open line is added to the copy only, so appending can go on afterwards. Text that ends with
// a line break yields no extra empty line.
std::vector<std::string> LogLines::Lines() const {
    std::vector<std::string> all = lines_;
    if (!open_.empty()) all.push_back(kernel::ToUtf8(open_));
    return all;
}

std::string StatusLine(const results::Failure& failure) {
    char text[96];
    std::snprintf(text, sizeof text, "C: 0x%x F: %s", failure.code, failure.call.c_str());
    return text;
}

std::string JsonDocument(const RunReport& report) {
    // Made as arrays explicitly: with no events they print as [], where a default json value would
    // print null.
    json clocks = json::array();
    json failures = json::array();
    for (const results::Event& e : report.events) {
        if (e.kind == results::Event::Kind::ClockSet) {
            clocks.push_back(ClockJson(e.clock, report.backend));
        } else {
            failures.push_back(
                json{{"call", e.failure.call}, {"code", e.failure.code}, {"status", StatusLine(e.failure)}});
        }
    }
    json modem{{"identity_hash", report.modemHash.empty() ? json(nullptr) : json(report.modemHash)},
               {"reachable", report.modemReachable ? json(*report.modemReachable) : json(nullptr)}};
    // The library's default object sorts its keys, so the output does not follow the order written
    // here.
    json doc{{"format", 1},          {"log", report.log}, {"clock_settings", clocks},
             {"failures", failures}, {"modem", modem},    {"exit_status", report.exitStatus}};
    // Text from a modem may be anything: what is no UTF-8 becomes U+FFFD, never an exception.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string MetricsText(const RunReport& report) {
    std::string out;
    // Points into report.events, which outlives this call; each later setting replaces it.
    const results::ClockSetting* last = nullptr;
    // Keyed by call and code so that each label set appears once, as the format demands: two
    // SmsGetTime failures with 0x48f become one sample of value 2.
    std::map<std::pair<std::string, uint32_t>, int> failures;
    for (const results::Event& e : report.events) {
        if (e.kind == results::Event::Kind::ClockSet)
            last = &e.clock;
        else
            ++failures[{e.failure.call, e.failure.code}];
    }
    Metric(out, "kalvora_run_finished_timestamp_seconds", "gauge", "When the run ended, in seconds since 1970.");
    out += "kalvora_run_finished_timestamp_seconds " + Seconds(report.finishedMs) + "\n";
    Metric(out, "kalvora_run_exit_status", "gauge",
           "The run's exit status (0 held, 1 a step failed, 2 misuse, 3 another instance).");
    out += "kalvora_run_exit_status " + std::to_string(report.exitStatus) + "\n";
    Metric(out, "kalvora_run_failures", "gauge", "Failed platform calls in the run, by call and status code.");
    for (const auto& [key, count] : failures) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%x", key.second);
        out += "kalvora_run_failures{call=\"" + Label(key.first) + "\",code=\"" + code + "\"} " +
               std::to_string(count) + "\n";
    }
    // An unknown state leaves the metric out, since a 0 would claim that the modem did not answer.
    if (report.modemReachable) {
        Metric(out, "kalvora_modem_reachable", "gauge", "1 when the modem answered in the run, 0 when it did not.");
        out += std::string("kalvora_modem_reachable ") + (*report.modemReachable ? "1" : "0") + "\n";
    }
    if (last) {
        const std::string labels = "{source=\"" + Label(last->sourceKind.empty() ? "unknown" : last->sourceKind) +
                                   "\",backend=\"" + Label(report.backend) + "\"}";
        Metric(out, "kalvora_clock_set_timestamp_seconds", "gauge",
               "The time the run's last clock setting set, in seconds since 1970.");
        out += "kalvora_clock_set_timestamp_seconds" + labels + " " + Seconds(last->utcMs) + "\n";
        Metric(out, "kalvora_clock_offset_seconds", "gauge",
               "How far the last setting moved the clock (a fed daemon: the offset handed over).");
        out += "kalvora_clock_offset_seconds" + labels + " " + Seconds(last->movedMs) + "\n";
        if (last->marginMs) {
            Metric(out, "kalvora_clock_margin_seconds", "gauge", "The error margin of the last setting's time.");
            out += "kalvora_clock_margin_seconds" + labels + " " + Seconds(*last->marginMs) + "\n";
        }
    }
    return out;
}

std::string WriteWhole(const std::string& path, std::string_view text) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    // The temporary file must share the target's folder, because rename cannot cross file systems:
    // "out/a.prom" gives "out/.kalvora-metrics.XXXXXX". mkstemp fills in the X's in place, so the
    // string is not const.
    std::string temp = (slash == std::string::npos ? std::string() : dir) + ".kalvora-metrics.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return "cannot make a temporary file in " + dir + ": " + std::strerror(errno);
    size_t done = 0;
    // A short write goes on from where it stopped. Any error but EINTR leaves done below the size,
    // which the check after the loop catches.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Readable by the collector that reads the folder, as a file written by a shell would be.
    const bool ok = done == text.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // Saved now because close may change errno.
    const int err = errno;
    ::close(fd);
    // The rename comes only after fsync succeeded, so a failure up to here leaves the old file at
    // path as it was.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        // With ok true it was the rename that failed and errno is its own; otherwise the saved
        // value tells. The text is taken before unlink can overwrite errno.
        const std::string why = std::strerror(ok ? errno : err);
        ::unlink(temp.c_str());
        return "cannot write " + path + ": " + why;
    }
    return "";
}

}  // namespace kalvora::runtime

/*
 * Sends the run's recorded results to the systemd journal as structured fields.
 * SendResultsToJournal registers a listener that keeps the backend's name. For an event, Send
 * builds a set of NAME=value strings, one layout for a failure and another for a clock setting,
 * and SendFields hands them over as an iovec array. StdioIsJournal stands apart from that path:
 * the caller asks it first and registers the listener when it says yes.
 */
#include "host/runtime/journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/kernel/results.h"
#include "host/kernel/systemd.h"
#include "host/runtime/report.h"

namespace kalvora::runtime {
namespace {

// Inode numbers are unique within one device, so both must match. A closed descriptor makes fstat
// fail and counts as no match.
bool IsStream(int fd, unsigned long long dev, unsigned long long ino) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == ino;
}

long long Usec(int64_t ms) {
    return static_cast<long long>(ms) * 1000;
}

void SendFields(const std::vector<std::string>& fields) {
    std::vector<iovec> parts;
    // The iovecs point into the strings of `fields`, which must stay alive and unchanged until the
    // send returns.
    for (const std::string& f : fields)
        parts.push_back(iovec{const_cast<char*>(f.data()), f.size()});
    // A journal that cannot be reached loses these fields; the log on the stream still has the run.
    (void)sd::journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

void Send(const results::Event& e, const std::string& backend) {
    if (e.kind == results::Event::Kind::Failure) {
        const std::string status = StatusLine(e.failure);
        // A 32-bit code takes at most 15 + 8 characters and the terminator, 24 of the 32 bytes.
        char code[32];
        std::snprintf(code, sizeof code, "KALVORA_CODE=0x%x", e.failure.code);
        SendFields({"MESSAGE=" + e.failure.call + " failed (" + status + ")",
                    std::string("MESSAGE_ID=") + kFailureMessageId, "PRIORITY=4", "KALVORA_CALL=" + e.failure.call,
                    code, "KALVORA_STATUS=" + status});
        // What follows reads the event as a clock setting without testing its kind, so a new kind
        // needs a branch of its own above.
        return;
    }
    const results::ClockSetting& c = e.clock;
    // Keeps KALVORA_SOURCE from being empty, and stands in for missing source words in the
    // message.
    const std::string source = c.sourceKind.empty() ? "unknown" : c.sourceKind;
    std::vector<std::string> fields{
        "MESSAGE=" + c.clock + (c.fed ? ": offset " : " set: moved ") + std::to_string(c.movedMs) + " ms, from " +
            (c.sourceWords.empty() ? source : c.sourceWords),
        std::string("MESSAGE_ID=") + kClockSetMessageId,
        "PRIORITY=6",
        "KALVORA_SOURCE=" + source,
        "KALVORA_CLOCK=" + c.clock,
        "KALVORA_BACKEND=" + backend,
        "KALVORA_TIME_USEC=" + std::to_string(Usec(c.utcMs)),
        "KALVORA_MOVED_USEC=" + std::to_string(Usec(c.movedMs)),
        std::string("KALVORA_FED=") + (c.fed ? "1" : "0"),
    };
    // Fields with no value are left out rather than sent empty.
    if (c.marginMs) fields.push_back("KALVORA_MARGIN_USEC=" + std::to_string(Usec(*c.marginMs)));
    // The test is for presence, not for zero: an age of 0 ms is still sent.
    if (c.ageMs) fields.push_back("KALVORA_AGE_USEC=" + std::to_string(Usec(*c.ageMs)));
    SendFields(fields);
}

}  // namespace

// The variable is inherited by child processes whose streams may since have been redirected, so
// its presence proves nothing until a stream matches it. Text that does not give two numbers, as
// "8:1234" does, counts as no journal.
bool StdioIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long dev = 0, ino = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
    return IsStream(STDOUT_FILENO, dev, ino) || IsStream(STDERR_FILENO, dev, ino);
}

// The listener owns its copy of the name, as it is called long after this returns.
void SendResultsToJournal(std::string backend) {
    results::Listen([backend = std::move(backend)](const results::Event& e) { Send(e, backend); });
}

}  // namespace kalvora::runtime

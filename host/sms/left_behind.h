// What a run may have left in a modem's storage: it sent a message and ended its wait before the
// status report and our own message (when sent to our own number) came back and were deleted,
// or the program ended first. Kept in a small file of the state folder, one line per modem, so
// that the next run's first send to that modem looks in its storages (and only then: listing
// them marks the user's unread messages read) and deletes what the record identifies.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kalvora::sms {

struct LeftBehind {
    std::string modem;   // the modem's identity (serial number and SIM)
    std::string number;  // the number the message went to, as written
    int reference = -1;  // the network's message reference; -1: the send had no answer
    bool operator==(const LeftBehind&) const = default;
};

class LeftBehindFile {
public:
    // `file` empty: nothing is kept (and nothing is ever found).
    explicit LeftBehindFile(std::string file) : file_(std::move(file)) {}
    // The file beside the network-time file `networkTimeFile` (empty: none).
    static std::string Beside(const std::string& networkTimeFile);

    // What is recorded for `modem`.
    std::vector<LeftBehind> Find(const std::string& modem) const;
    // Records `what` (once) beside what was recorded before.
    void Record(const LeftBehind& what) const;
    // Forgets `what`.
    void Forget(const LeftBehind& what) const;

private:
    void Write(const LeftBehind& what, bool keep) const;
    std::string file_;
};

}  // namespace kalvora::sms

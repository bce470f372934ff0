// The run's clock settings and failures as structured journal entries, where stdout or stderr
// is the journal (systemd sets JOURNAL_STREAM to that stream's device and inode). The only place
// the runtime calls sd-journal (through host/kernel/systemd.h: libsystemd is loaded only then).
#pragma once

#include <string>

namespace kalvora::runtime {

// Whether stdout or stderr is the stream JOURNAL_STREAM names.
bool StdioIsJournal();
// From now on each recorded clock setting and failure is also sent with sd_journal_send.
// `backend` is the --clock backend's name, sent as KALVORA_BACKEND.
void SendResultsToJournal(std::string backend);

// The MESSAGE_IDs, one per kind of entry, so that `journalctl MESSAGE_ID=...` finds them.
inline constexpr char kClockSetMessageId[] = "2135f9c9e7a04332af7c500c785d3ffc";
inline constexpr char kFailureMessageId[] = "bcd25d216456494e89d9653c0b979ff5";

}  // namespace kalvora::runtime

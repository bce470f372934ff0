// The system's time zone as the host sees it: the zone clause the next clock notice carries, and
// setting the zone through systemd-timedated (SetTimezone, which asks polkit as SetTime does).
#pragma once

#include <optional>
#include <string>

namespace kalvora::kernel {

// "--zone show" (the default) names the zone only; "--zone set" also sets it.
enum class ZoneMode { Show, Set };
void UseZoneMode(ZoneMode mode, bool interactive);
ZoneMode CurrentZoneMode();

// The clause about the network's zone that the next clock setting's notice ends with ("zone
// Europe/Berlin"); taken (and cleared) by that setting. Empty: none.
void NoteZoneClause(std::string clause);
std::string TakeZoneClause();

// With --zone set: has timedated set `zone` unless it is the system's zone already, or this run
// set it already. Only ever called with a zone the zone rule claimed. Returns what happened, in
// words, for the trace; the notice is told of a refusal.
std::string ApplyClaimedZone(const std::string& zone);

// timedated's Timezone property; nullopt when it cannot be read.
std::optional<std::string> TimedatedZone();

}  // namespace kalvora::kernel

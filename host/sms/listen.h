// The modem kept open for the host's service mode: network time as it is heard, never a reading
// remembered from before and carried forward. Each call goes to the installed backend (the AT
// modem's, or ModemManager's with --modem mm); nothing here touches the SMS operations' channel.
#pragma once

#include <functional>

#include "host/api/types.h"
#include "host/sms/network_time.h"

namespace kalvora::sms {

// Calls `heard` with every reading the modem backend takes from now on, at the moment it is
// taken (from inside AskTime or TakeIn); empty: nobody listens.
void ListenForTime(std::function<void(const NetworkTime::Heard&)> heard);

// Opens the modem when none is open, then asks its sources that follow the network (a vendor's
// network time, a clock that follows it); what they tell goes to the listener. S_OK, or why no
// modem answers (kNotConnected ...).
HRESULT AskTime();

// The descriptor the open modem's bytes arrive on (ModemManager's: the bus connection's); -1 when
// none is open.
int ModemFd();

// Takes in what the open modem said (network time reports as they come) without waiting; false
// when no modem is open or it was lost.
bool TakeIn();

}  // namespace kalvora::sms

// Capabilities held briefly. A binary given cap_net_raw or cap_sys_time as file capabilities
// starts with them effective for the whole run, while it parses modem bytes and the terminal
// library reads a user-chosen terminfo. DropEffectiveRights() at start-up leaves them only in the
// permitted set; a RaisedRight makes one effective around the single call that needs it (the raw
// ICMP socket, clock_settime) and lowers it again when it goes.
#pragma once

namespace kalvora::kernel {

// Clears the effective set (for root only the capabilities raised below, so that everything
// else root does is unchanged). Safe to call when nothing is held.
void DropEffectiveRights();

// Whether `capability` (a CAP_* number) is effective or can be made so: it is in the permitted
// set, as a file capability, an ambient one or root's is after DropEffectiveRights().
bool CanRaise(int capability);

// Writes the effective set to the trace ("rights: WHEN, CapEff ...").
void TraceRights(const char* when);

class RaisedRight {
public:
    // `capability` is a CAP_* number; `what` names the call in the trace.
    RaisedRight(int capability, const char* what);
    ~RaisedRight();
    RaisedRight(const RaisedRight&) = delete;
    RaisedRight& operator=(const RaisedRight&) = delete;
    // Whether the capability is effective now (it was permitted).
    bool raised() const { return raised_; }

private:
    int capability_;
    const char* what_;
    bool raised_ = false;
};

}  // namespace kalvora::kernel

/*
 * Edits the calling thread's capability sets with direct capget and capset system calls. Each
 * change reads the current sets, alters only effective bits and writes the whole structure back,
 * so the permitted bits stay and a dropped capability can be raised again later. Trace lines quote
 * CapEff after a raise or a lowering.
 */
#include "host/kernel/rights.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <linux/capability.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/kernel/trace.h"

namespace kalvora::kernel {
namespace {

struct Sets {
    // Version 3 splits each 64-bit set over two 32-bit words, hence the array; pid 0 means the
    // calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool Get(Sets& s) {
    return syscall(SYS_capget, &s.header, s.data) == 0;
}
bool Set(Sets& s) {
    return syscall(SYS_capset, &s.header, s.data) == 0;
}

// Capability 25 is bit 25 of word 0; 40 would be bit 8 of word 1.
bool Has(const __u32 (&words)[2], int cap) {
    return (words[cap / 32] >> (cap % 32)) & 1u;
}

// The effective set as the kernel reports it in /proc/self/status, for the trace.
std::string CapEff() {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return "?";
    char line[256];
    std::string value = "?";
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "CapEff:", 7) == 0) {
            value = line + 7;
            while (!value.empty() && (value.front() == '\t' || value.front() == ' '))
                value.erase(0, 1);
            while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
                value.pop_back();
            break;
        }
    }
    std::fclose(f);
    return value;
}

void Trace(const char* event, const char* what) {
    // Checked here because Line's arguments are evaluated before the call, and CapEff() reads a
    // file.
    if (trace::Enabled())
        trace::Line("rights: %s%s%s, CapEff %s", event, what ? " " : "", what ? what : "", CapEff().c_str());
}

}  // namespace

void TraceRights(const char* when) {
    Trace(when, nullptr);
}

bool CanRaise(int capability) {
    Sets s;
    if (!Get(s)) return false;
    // The kernel's structure groups the sets by word, so the two permitted halves are gathered for
    // Has().
    const __u32 permitted[2] = {s.data[0].permitted, s.data[1].permitted};
    return Has(permitted, capability);
}

void DropEffectiveRights() {
    Sets s;
    if (!Get(s)) return;
    bool any = false;
    for (auto& d : s.data)
        any = any || d.effective != 0;
    if (!any) return;
    if (geteuid() == 0) {
        // Root keeps every other effective bit; a further capability used with RaisedRight must be
        // listed here to be dropped for root.
        for (int cap : {CAP_NET_RAW, CAP_SYS_TIME})
            s.data[cap / 32].effective &= ~(1u << (cap % 32));
    } else {
        for (auto& d : s.data)
            d.effective = 0;
    }
    Set(s);
}

// `what` is kept as a pointer and read again by the destructor, so its text must outlive the
// object.
RaisedRight::RaisedRight(int capability, const char* what) : capability_(capability), what_(what) {
    Sets s;
    if (!Get(s)) return;
    const __u32 permitted[2] = {s.data[0].permitted, s.data[1].permitted};
    // capset refuses an effective bit that is not permitted; raised_ then stays false and the
    // destructor does nothing.
    if (!Has(permitted, capability)) return;
    s.data[capability / 32].effective |= 1u << (capability % 32);
    raised_ = Set(s);
    if (raised_) Trace("raised for", what_);
}

RaisedRight::~RaisedRight() {
    if (!raised_) return;
    // Read afresh, so that other changes made since the constructor are not undone.
    Sets s;
    if (!Get(s)) return;
    s.data[capability_ / 32].effective &= ~(1u << (capability_ % 32));
    Set(s);
    Trace("lowered after", what_);
}

}  // namespace kalvora::kernel

/*
 * Maps the findings of a run to one exit status and holds the table of platform calls that count
 * as steps; the two are independent, since the status rests on the number of failures and never
 * looks a call up in the table.
 */
#include "host/runtime/outcome.h"

namespace kalvora::runtime {
namespace {

// The conversions in the second column, such as 0x%x, are plain text here: nothing in this code
// formats them.
constexpr FailingCall kCalls[] = {
    {"SmsOpen", "C: 0x%x F: SmsOpen", "the SMS service could not be opened"},
    {"SmsSendMessage", "C: 0x%x F: SmsSendMessage", "the time update's message was not sent"},
    {"SmsGetMessageStatus", "C: 0x%x F: SmsGetMessageStatus", "no delivery report"},
    {"SmsGetSMSC", "C: 0x%x F: SmsGetSMSC", "the service centre's address"},
    {"SmsGetPhoneNumber", "C: 0x%x F: SmsGetPhoneNumber", "the own number"},
    {"SmsGetTime", "C: 0x%x F: SmsGetTime", "no network time"},
    {"SetSystemTime", "C: 0x%x F: SetSystemTime", "the clock was not set"},
    {"IcmpCreateFile", "E: IcmpCreateFile C: 0x%x", "ping or traceroute could not open ICMP"},
    {"IcmpSendEcho", "IcmpSendEcho failed E:%d", "a ping request had no reply (a trace's silent hop is none)"},
    {"IcmpCloseHandle", "IcmpCloseHandle failed", "ping could not close its ICMP handle"},
    {"gethostbyname", "Failed to resolve %s", "ping or traceroute could not resolve the host"},
    {"KernelIoControl", "F:KernelIoControl[IOCTL_HAL_GET_DEVICEID]", "Get info could not read the device id"},
    {"GetAdaptersInfo", "GetAdaptersInfo 0x%x", "Get info could not list the network adapters"},
    {"GetIpForwardTable", "GetIpForwardTable E: 0x%x", "Routing table could not read the routes"},
};

}  // namespace

// The span views a constant array with static storage, so a caller may keep it.
std::span<const FailingCall> FailingCalls() {
    return kCalls;
}

// The order of the tests is the precedence: three failures together with a failed host action give
// 2, three failures alone give 1.
ExitStatus ExitStatusOf(const RunFindings& findings) {
    if (findings.otherInstance) return kExitOtherInstance;
    if (findings.hostActionFailed) return kExitMisuse;
    return findings.failures > 0 ? kExitStepFailed : kExitHeld;
}

}  // namespace kalvora::runtime

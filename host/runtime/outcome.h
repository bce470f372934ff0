// The exit status of a run, as the host derives it from what it recorded while serving the
// program's platform calls (host/kernel/results.h) and from its own findings. The program itself
// always ends with 0 and says every failure in its log only; the host never reads that log.
#pragma once

#include <span>

namespace kalvora::runtime {

enum ExitStatus : int {
    kExitHeld = 0,           // every step held
    kExitStepFailed = 1,     // a step failed: a platform call the program relies on failed
    kExitMisuse = 2,         // an unknown option, a bad value or script line, a menu item not there
    kExitOtherInstance = 3,  // another instance was running and was asked to come forward
};

// A platform call whose failure is a failed step, with the program's line that shows it (for the
// docs and their test; the host matches no text).
struct FailingCall {
    const char* call;
    const char* shows;  // the log's line, as README.md's "Exit status" lists it
    const char* what;
};
std::span<const FailingCall> FailingCalls();

// What the run found; the highest status that applies wins.
struct RunFindings {
    int failures = 0;               // results::Failures()
    bool hostActionFailed = false;  // a --menu item was not on the screen
    bool otherInstance = false;     // the program handed over to a running instance
};
ExitStatus ExitStatusOf(const RunFindings& findings);

}  // namespace kalvora::runtime

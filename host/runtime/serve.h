// kalvora --serve: the host's service mode. Headless, no program: the modem is opened and kept
// open, network time is taken as it is heard (reports as they come, the modem's own sources on
// an interval) and every fresh reading goes to the clock backend. Runs on the process's event
// loop until SIGTERM or SIGINT.
#pragma once

#include "host/runtime/options.h"
#include "host/runtime/step.h"

namespace kalvora::runtime {

// The exit status: 0 once ended by a signal. `kernel` is the kernel's time status (read for the
// step rules, told after a step of the Linux clock).
int Serve(const Options& options, KernelTime& kernel);

}  // namespace kalvora::runtime

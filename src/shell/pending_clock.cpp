// Commands whose subsystem is not built in yet do nothing.
#include "src/shell/commands.h"
void UpdateTimeCommand() {}
void SyncTimeNoSms() {}

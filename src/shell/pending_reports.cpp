/*
 * Empty bodies for both report commands; a program can link only one definition of each.
 */
#include "src/shell/commands.h"
void ShowDeviceInfo() {}
void ShowRouteTable() {}

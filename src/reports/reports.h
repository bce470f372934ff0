// Information reports: device and network information, and the routing table, written to the log.
#pragma once

void ShowDeviceInfo();  // command 40004
void ShowRouteTable();  // command 40008

// Ping and traceroute: the routines behind dialogs 107 and 109, and the host text rules they share.
#pragma once

#include "host/api/iphelper.h"
#include "host/api/window.h"

// Dialog procedures of ping (command 40013, dialog 107) and traceroute (40014, dialog 109).
INT_PTR CALLBACK PingDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK TraceDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);

// Edit fields of both dialogs are read with this limit, the terminator included (49 characters).
#define PROBE_FIELD_CHARS 50

// Host name put into the host field when either dialog opens.
#define PROBE_DEFAULT_HOST u"localhost"

// Stores the low eight bits of each UTF-16 unit of `source` before its first zero unit, then a zero
// byte. No code-page conversion: a unit whose low byte is zero (U+0100, U+0200...) ends the text
// there. At most destSize - 1 units are taken, so the destination is never overrun; destSize 0
// stores nothing.
void WideToNarrow(char* destination, size_t destSize, const WCHAR* source);

// The decimal value of a field: leading white space, one optional sign, then digits up to the first
// other character; no digits give 0. Values beyond 32 bits are held at INT32_MIN / INT32_MAX.
int DecimalFieldValue(const WCHAR* text);

// Reads edit `id` of hDlg into field (PROBE_FIELD_CHARS units), empty when it cannot be read.
void ReadProbeField(HWND hDlg, int id, WCHAR* field);

// The host resolution rule: a dotted IPv4 address first (inet_addr), else the first address of a
// name lookup (gethostbyname). TRUE with *destination set, or FALSE when the text resolves to
// nothing, including a lookup whose entry carries no IPv4 address.
BOOL ResolveHost(const char* host, IPAddr* destination);

// Three echo requests of 64 bytes with the given TTL (its low eight bits on the wire); a line per
// step in the log.
void PingHost(const char* host, int ttl);

// One echo request per hop, TTL = hop number, from 1 up to maxHops; stops when the destination
// itself answers. A line per hop in the log.
void TraceRoute(const char* host, int maxHops);

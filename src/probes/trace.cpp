// Traceroute (command 40014, dialog 109): one echo request per hop, TTL = hop number.
#include <cstring>

#include "host/api/kernel.h"
#include "resources/resource.h"
#include "src/probes/probes.h"
#include "src/shell/input_dialog.h"
#include "src/shell/log.h"

#define TRACE_DEFAULT_MAXHOPS u"40"
#define TRACE_DATA "abc"
#define TRACE_REPLY_SIZE 32
#define TRACE_TIMEOUT_MS 2000

// Room for one 28-byte reply record and the 4 echoed bytes.
static_assert(sizeof(ICMP_ECHO_REPLY) + sizeof(TRACE_DATA) == TRACE_REPLY_SIZE, "one reply and its data");

void TraceRoute(const char* host, int maxHops) {
    WSADATA wsaData;
    // Not examined: a socket layer that did not start shows up as a failed resolution or send.
    (void)WSAStartup(MAKEWORD(2, 2), &wsaData);

    IPAddr destination;
    if (!ResolveHost(host, &destination)) {
        LogPrintfA("Failed to resolve %s\r\n", host);
        return;
    }
    in_addr dotted;
    dotted.s_addr = destination;
    LogPrintfA("Traceroute to %s[%s]\r\n", host, inet_ntoa(dotted));
    LogPrintfA("Max hops = %d\r\n", maxHops);

    HANDLE icmp = IcmpCreateFile();
    if (icmp == INVALID_HANDLE_VALUE) {
        LogPrintfA("E: IcmpCreateFile C: 0x%x\r\n", (unsigned)GetLastError());
        return;
    }

    char request[] = TRACE_DATA;
    // Aligned for the reply record that the service stores at its start.
    alignas(ICMP_ECHO_REPLY) BYTE reply[TRACE_REPLY_SIZE];
    memset(reply, 0, sizeof(reply));
    const ICMP_ECHO_REPLY* first = (const ICMP_ECHO_REPLY*)reply;

    for (int hop = 1; hop <= maxHops; hop++) {
        IP_OPTION_INFORMATION options;
        memset(&options, 0, sizeof(options));
        // Hop 256 carries TTL 0, which the ICMP service refuses to send: it shows as a failed hop.
        options.Ttl = (UCHAR)(hop & 0xFF);
        DWORD replies =
            IcmpSendEcho(icmp, destination, request, sizeof(request), &options, reply, sizeof(reply), TRACE_TIMEOUT_MS);
        if (replies != 0) {
            in_addr from;
            from.s_addr = first->Address;
            LogPrintfA("%d. %s, t = %dms\r\n", hop, inet_ntoa(from), (int)first->RoundTripTime);
            if (first->Address == destination) {
                LogPrintfA("Traceroute complete, %d hops\r\n", hop);
                break;
            }
        } else {
            LogPrintfA("%d. * * * [ERR: %d]\r\n", hop, (int)GetLastError());
        }
    }

    // Not examined: nothing is reported for a handle that does not close.
    (void)IcmpCloseHandle(icmp);
}

static void TraceInit(HWND hDlg) {
    // Not examined: a field left empty makes the run report a failed resolution or 0 hops.
    (void)SetDlgItemTextW(hDlg, IDC_TRACE_HOST, PROBE_DEFAULT_HOST);
    (void)SetDlgItemTextW(hDlg, IDC_TRACE_MAXHOPS, TRACE_DEFAULT_MAXHOPS);
}

static void TraceOk(HWND hDlg) {
    WCHAR field[PROBE_FIELD_CHARS];
    char host[PROBE_FIELD_CHARS];
    ReadProbeField(hDlg, IDC_TRACE_HOST, field);
    WideToNarrow(host, sizeof(host), field);
    ReadProbeField(hDlg, IDC_TRACE_MAXHOPS, field);
    // The "Resolve names" box is never read: hops are always shown in dotted form.
    TraceRoute(host, DecimalFieldValue(field));
}

INT_PTR CALLBACK TraceDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    return InputDlgProc(hDlg, msg, wParam, lParam, TraceInit, TraceOk);
}

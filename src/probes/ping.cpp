// Ping (command 40013, dialog 107): three echo requests to a host given by name or dotted address.
#include <cstring>

#include "host/api/kernel.h"
#include "resources/resource.h"
#include "src/probes/probes.h"
#include "src/shell/input_dialog.h"
#include "src/shell/log.h"

#define PING_DEFAULT_TTL u"128"
#define PING_REQUESTS 3
#define PING_DATA_SIZE 64
#define PING_DATA_BYTE 0xAA
#define PING_REPLY_SIZE 1000
#define PING_TIMEOUT_MS 2000

void PingHost(const char* host, int ttl) {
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
    LogPrintfA("Ping %s[%s] ttl = %d\r\n", host, inet_ntoa(dotted), ttl);

    HANDLE icmp = IcmpCreateFile();
    if (icmp == INVALID_HANDLE_VALUE) {
        LogPrintfA("E: IcmpCreateFile C: 0x%x\r\n", (unsigned)GetLastError());
        return;
    }

    BYTE request[PING_DATA_SIZE];
    memset(request, PING_DATA_BYTE, sizeof(request));
    IP_OPTION_INFORMATION options;
    memset(&options, 0, sizeof(options));
    options.Ttl = (UCHAR)(ttl & 0xFF);
    // Aligned for the reply record that the service stores at its start.
    alignas(ICMP_ECHO_REPLY) BYTE reply[PING_REPLY_SIZE];
    memset(reply, 0, sizeof(reply));
    const ICMP_ECHO_REPLY* first = (const ICMP_ECHO_REPLY*)reply;

    for (int i = 0; i < PING_REQUESTS; i++) {
        DWORD replies =
            IcmpSendEcho(icmp, destination, request, sizeof(request), &options, reply, sizeof(reply), PING_TIMEOUT_MS);
        if (replies != 0) {
            in_addr from;
            from.s_addr = first->Address;
            LogPrintfA("Reply from %s, t = %dms, ttl = %d\r\n", inet_ntoa(from), (int)first->RoundTripTime, ttl);
        } else {
            LogPrintfA("IcmpSendEcho failed E:%d\r\n", (int)GetLastError());
        }
    }

    if (!IcmpCloseHandle(icmp)) {
        LogPrintfA("IcmpCloseHandle failed\r\n");
    }
}

static void PingInit(HWND hDlg) {
    // Not examined: a field left empty makes the run report a failed resolution or TTL 0.
    (void)SetDlgItemTextW(hDlg, IDC_PING_HOST, PROBE_DEFAULT_HOST);
    (void)SetDlgItemTextW(hDlg, IDC_PING_TTL, PING_DEFAULT_TTL);
}

static void PingOk(HWND hDlg) {
    WCHAR field[PROBE_FIELD_CHARS];
    char host[PROBE_FIELD_CHARS];
    ReadProbeField(hDlg, IDC_PING_HOST, field);
    WideToNarrow(host, sizeof(host), field);
    ReadProbeField(hDlg, IDC_PING_TTL, field);
    PingHost(host, DecimalFieldValue(field));
}

INT_PTR CALLBACK PingDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    return InputDlgProc(hDlg, msg, wParam, lParam, PingInit, PingOk);
}

// The platform functions: each forwards to the installed backend. Conversions shared by every
// backend (inet_addr, inet_ntoa, WSAStartup) are the Backend defaults.
#include "host/net/backend.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "host/api/kernel.h"
#include "host/kernel/results.h"
#include "host/net/tables.h"

namespace kalvora::net {
namespace {

// A plain pointer without a lock: Install must not run while another thread is calling a platform
// function.
Backend* g_installed = nullptr;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// Unlike std::isspace, this depends on no locale and accepts negative char values.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---- which failed calls are failed steps ----------------------------------------------------------

// Echo requests on one handle whose TTLs run 1, 2, 3, ... are a route trace: an echo without an
// answer there is a hop that did not answer, which the trace reports as such, not a failed step.
// Any other series (a ping sends its requests with one TTL) makes each echo without an answer a
// failure. Until a handle's series shows which it is, its lost echoes wait here.
struct EchoSeries {
    uint8_t lastTtl = 0;
    bool trace = true;                 // every request so far went one TTL further
    std::vector<uint32_t> heldErrors;  // lost echoes while the series may still be a trace
};

std::mutex g_seriesLock;
std::map<HANDLE, EchoSeries> g_series;

void NoteEcho(HANDLE handle, const PIP_OPTION_INFORMATION options, DWORD replies) {
    const uint8_t ttl = options ? options->Ttl : 128;
    std::vector<uint32_t> failures;
    {
        std::lock_guard guard(g_seriesLock);
        EchoSeries& series = g_series[handle];
        // Hop 256 is sent with TTL 0: the series wraps.
        if (series.trace && ttl != static_cast<uint8_t>(series.lastTtl + 1)) {
            series.trace = false;
            failures = std::move(series.heldErrors);
            series.heldErrors.clear();
        }
        series.lastTtl = ttl;
        if (!replies) {
            if (series.trace)
                series.heldErrors.push_back(GetLastError());
            else
                failures.push_back(GetLastError());
        }
    }
    for (uint32_t error : failures)
        results::RecordFailure("IcmpSendEcho", error);
}

void ForgetSeries(HANDLE handle) {
    std::lock_guard guard(g_seriesLock);
    g_series.erase(handle);
}

}  // namespace

Backend::~Backend() = default;

int Backend::WSAStartup(WORD versionRequested, LPWSADATA data) {
    if (!data) return WSAEFAULT;
    // The major version is the low byte, the minor the high one: 0x0102 asks for 2.1 and is
    // granted as it is, 0x0003 asks for 3.0 and gets 2.2.
    BYTE major = static_cast<BYTE>(versionRequested & 0xff);
    BYTE minor = static_cast<BYTE>(versionRequested >> 8);
    std::memset(static_cast<void*>(data), 0, sizeof *data);
    // Versions above 2.2 are answered with 2.2, as the platform does; below 1.0 is refused.
    WORD granted = (major > 2 || (major == 2 && minor >= 2)) ? MAKEWORD(2, 2) : versionRequested;
    data->wVersion = granted;
    data->wHighVersion = MAKEWORD(2, 2);
    std::snprintf(data->szDescription, sizeof data->szDescription, "Kalvora sockets on Linux");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    // Refused only after the structure is filled, so the caller can still read the highest version
    // from wHighVersion.
    if (major < 1) return WSAVERNOTSUPPORTED;
    return 0;
}

// The classic dotted forms: up to four parts separated by dots, each decimal, octal (leading 0)
// or hexadecimal (leading 0x); the last part fills the remaining bytes ("10.1" is 10.0.0.1).
// Text may end in white space followed by anything; any other trailing character makes it no
// address.
ULONG Backend::inet_addr(const char* text) {
    if (!text || !*text) return winsock::kInaddrNone;
    uint64_t parts[4];
    int count = 0;
    const char* p = text;
    for (;;) {
        // Every part must begin with a digit, which refuses "1..2", ".1" and a dot at the end.
        if (!IsDigit(*p)) return winsock::kInaddrNone;
        uint64_t value = 0;
        int base = 10;
        if (*p == '0') {
            // The 0 is consumed as a prefix, yet a lone "0" still works: the digit loop stops at
            // once and leaves the value 0.
            base = 8;
            ++p;
            if (*p == 'x' || *p == 'X') {
                base = 16;
                ++p;
                if (HexValue(*p) < 0) return winsock::kInaddrNone;
            }
        }
        for (;; ++p) {
            int digit = HexValue(*p);
            // In octal, 8 and 9 get past this test so that the next line can refuse them; a letter
            // ends the part and fails the check for trailing characters.
            if (digit < 0 || (base == 10 && digit > 9) || (base == 8 && digit > 9)) break;
            if (base == 8 && digit > 7) return winsock::kInaddrNone;  // "08" is no octal number
            value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
            // Checked after each digit, so the 64-bit value cannot wrap however long the text is.
            if (value > 0xffffffffu) return winsock::kInaddrNone;
        }
        parts[count++] = value;
        if (*p != '.') break;
        // A dot after the fourth part stops here, before a fifth could be written past the array.
        if (count == 4) return winsock::kInaddrNone;
        ++p;
    }
    if (*p && !IsSpace(*p)) return winsock::kInaddrNone;
    uint64_t host = 0;
    // The last part may fill all the bytes left over: "10.1.258" gives 10, 1 and 0x0102, which is
    // 10.1.1.2. A single part needs no check, as the digit loop already held it to 32 bits.
    switch (count) {
    case 1: host = parts[0]; break;
    case 2:
        if (parts[0] > 0xff || parts[1] > 0xffffff) return winsock::kInaddrNone;
        host = parts[0] << 24 | parts[1];
        break;
    case 3:
        if (parts[0] > 0xff || parts[1] > 0xff || parts[2] > 0xffff) return winsock::kInaddrNone;
        host = parts[0] << 24 | parts[1] << 16 | parts[2];
        break;
    default:
        for (int i = 0; i < 4; ++i)
            if (parts[i] > 0xff) return winsock::kInaddrNone;
        host = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
        break;
    }
    return __builtin_bswap32(static_cast<uint32_t>(host));
}

char* Backend::inet_ntoa(winsock::in_addr address) {
    thread_local char text[16];
    FormatDotted(address.s_addr, text);
    return text;
}

// Stores the pointer without taking ownership: the backend must live for as long as it is
// installed. Null brings Linux() back.
void Install(Backend* backend) {
    g_installed = backend;
}

Backend& Current() {
    return g_installed ? *g_installed : Linux();
}

}  // namespace kalvora::net

using kalvora::net::Current;

// This and the functions below look up the backend on each call, so an Install takes effect from
// the next one.
int WSAStartup(WORD versionRequested, LPWSADATA data) {
    return Current().WSAStartup(versionRequested, data);
}

namespace kalvora::winsock {

ULONG inet_addr(const char* text) {
    return Current().inet_addr(text);
}
char* inet_ntoa(in_addr address) {
    return Current().inet_ntoa(address);
}
hostent* gethostbyname(const char* name) {
    hostent* entry = Current().gethostbyname(name);
    if (!entry) results::RecordFailure("gethostbyname", GetLastError());
    return entry;
}

}  // namespace kalvora::winsock

HANDLE IcmpCreateFile() {
    HANDLE handle = Current().IcmpCreateFile();
    if (handle == INVALID_HANDLE_VALUE) kalvora::results::RecordFailure("IcmpCreateFile", GetLastError());
    return handle;
}

DWORD IcmpSendEcho(HANDLE icmpHandle, IPAddr destination, LPVOID requestData, WORD requestSize,
                   PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize, DWORD timeout) {
    const DWORD replies = Current().IcmpSendEcho(icmpHandle, destination, requestData, requestSize, requestOptions,
                                                 replyBuffer, replySize, timeout);
    const DWORD error = GetLastError();
    kalvora::net::NoteEcho(icmpHandle, requestOptions, replies);
    SetLastError(error);
    return replies;
}

BOOL IcmpCloseHandle(HANDLE icmpHandle) {
    kalvora::net::ForgetSeries(icmpHandle);
    const BOOL closed = Current().IcmpCloseHandle(icmpHandle);
    if (!closed) kalvora::results::RecordFailure("IcmpCloseHandle", GetLastError());
    return closed;
}

// ERROR_NO_DATA is the answer "no adapters", and ERROR_BUFFER_OVERFLOW to a caller that gave
// no buffer the size it needs: neither is a failure.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, ULONG* size) {
    const DWORD result = Current().GetAdaptersInfo(adapterInfo, size);
    if (result != NO_ERROR && result != ERROR_NO_DATA && !(result == ERROR_BUFFER_OVERFLOW && !adapterInfo))
        kalvora::results::RecordFailure("GetAdaptersInfo", result);
    return result;
}

DWORD GetInterfaceInfo(PIP_INTERFACE_INFO ifTable, ULONG* size) {
    return Current().GetInterfaceInfo(ifTable, size);
}

// ERROR_INSUFFICIENT_BUFFER is the size a caller asks for first: no failure.
DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE ipForwardTable, ULONG* size, BOOL order) {
    const DWORD result = Current().GetIpForwardTable(ipForwardTable, size, order);
    if (result != NO_ERROR && result != ERROR_INSUFFICIENT_BUFFER)
        kalvora::results::RecordFailure("GetIpForwardTable", result);
    return result;
}

BOOL KernelIoControl(DWORD ioControlCode, LPVOID inBuf, DWORD inBufSize, LPVOID outBuf, DWORD outBufSize,
                     LPDWORD bytesReturned) {
    const BOOL done = Current().KernelIoControl(ioControlCode, inBuf, inBufSize, outBuf, outBufSize, bytesReturned);
    if (!done) {
        const DWORD error = GetLastError();
        kalvora::results::RecordFailure("KernelIoControl", error);
        SetLastError(error);
    }
    return done;
}

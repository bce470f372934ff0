// The platform functions: each forwards to the installed backend. Conversions shared by every
// backend (inet_addr, inet_ntoa, WSAStartup) are the Backend defaults.
#include "host/net/backend.h"

#include <cstdio>
#include <cstring>

#include "host/api/kernel.h"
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
    return Current().gethostbyname(name);
}

}  // namespace kalvora::winsock

// The handle comes from the backend current now, while sending and closing go to the one current
// then; keep the same backend installed until the handle is closed.
HANDLE IcmpCreateFile() {
    return Current().IcmpCreateFile();
}

DWORD IcmpSendEcho(HANDLE icmpHandle, IPAddr destination, LPVOID requestData, WORD requestSize,
                   PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize, DWORD timeout) {
    return Current().IcmpSendEcho(icmpHandle, destination, requestData, requestSize, requestOptions, replyBuffer,
                                  replySize, timeout);
}

BOOL IcmpCloseHandle(HANDLE icmpHandle) {
    return Current().IcmpCloseHandle(icmpHandle);
}

// Arguments and results pass through unexamined, here and in the other table queries; size rules
// and error codes are the backend's.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, ULONG* size) {
    return Current().GetAdaptersInfo(adapterInfo, size);
}

DWORD GetInterfaceInfo(PIP_INTERFACE_INFO ifTable, ULONG* size) {
    return Current().GetInterfaceInfo(ifTable, size);
}

DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE ipForwardTable, ULONG* size, BOOL order) {
    return Current().GetIpForwardTable(ipForwardTable, size, order);
}

BOOL KernelIoControl(DWORD ioControlCode, LPVOID inBuf, DWORD inBufSize, LPVOID outBuf, DWORD outBufSize,
                     LPDWORD bytesReturned) {
    return Current().KernelIoControl(ioControlCode, inBuf, inBufSize, outBuf, outBufSize, bytesReturned);
}

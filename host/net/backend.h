// The network service behind the program's IP helper, ICMP and socket calls, and behind the
// device-id control call. The platform functions of host/api/iphelper.h and KernelIoControl
// of host/api/kernel.h forward to the installed backend: the Linux one unless a test installed
// its own double for its scope.
//
// Each virtual has the meaning of the platform function of the same name, including the
// last-error code it leaves (SetLastError of host/api/kernel.h).
#pragma once

#include "host/api/iphelper.h"
#include "host/api/types.h"

namespace kalvora::net {

class Backend {
public:
    virtual ~Backend();

    // Pure conversions with one right answer: the defaults are the real ones, so doubles need not
    // repeat them.
    virtual int WSAStartup(WORD versionRequested, LPWSADATA data);
    virtual ULONG inet_addr(const char* text);
    virtual char* inet_ntoa(winsock::in_addr address);

    virtual winsock::hostent* gethostbyname(const char* name) = 0;
    virtual HANDLE IcmpCreateFile() = 0;
    virtual DWORD IcmpSendEcho(HANDLE icmpHandle, IPAddr destination, LPVOID requestData, WORD requestSize,
                               PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize,
                               DWORD timeout) = 0;
    virtual BOOL IcmpCloseHandle(HANDLE icmpHandle) = 0;
    virtual DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, ULONG* size) = 0;
    virtual DWORD GetInterfaceInfo(PIP_INTERFACE_INFO ifTable, ULONG* size) = 0;
    virtual DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE ipForwardTable, ULONG* size, BOOL order) = 0;
    virtual BOOL KernelIoControl(DWORD ioControlCode, LPVOID inBuf, DWORD inBufSize, LPVOID outBuf, DWORD outBufSize,
                                 LPDWORD bytesReturned) = 0;
};

// Makes backend the one the platform functions use (not owned; it must outlive its
// installation). nullptr restores the Linux backend.
void Install(Backend* backend);
// The backend in use now.
Backend& Current();
// The Linux backend (netlink, ICMP sockets, getaddrinfo, libsystemd's machine id).
Backend& Linux();

// Installs a backend for as long as it lives, then restores the one before.
class ScopedBackend {
public:
    explicit ScopedBackend(Backend& backend) : saved_(&Current()) { Install(&backend); }
    ~ScopedBackend() { Install(saved_); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    Backend* saved_;
};

}  // namespace kalvora::net

// A scripted IP helper for the reports' and probes' tests: tables set by hand, name lookups from a
// map, echo requests answered by a function of the request, every call recorded. Installed for
// the lifetime of the object.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/api/kernel.h"
#include "host/net/backend.h"
#include "host/net/tables.h"

namespace kalvora::testing {

// An address in network byte order from its dotted text.
inline uint32_t Ip(const char* dotted) {
    unsigned b[4] = {};
    if (std::sscanf(dotted, "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]) != 4) {
        ADD_FAILURE() << "bad test address " << dotted;
    }
    uint8_t bytes[4] = {(uint8_t)b[0], (uint8_t)b[1], (uint8_t)b[2], (uint8_t)b[3]};
    uint32_t address;
    std::memcpy(&address, bytes, sizeof(address));
    return address;
}

class FakeNet : public net::Backend {
public:
    // One echo request as the service saw it.
    struct Sent {
        IPAddr destination;
        UCHAR ttl;
        std::vector<uint8_t> data;
        DWORD replySize;
        DWORD timeout;
    };
    // What the fake answers: replies 1 with `answer` written into the reply buffer, or 0 with
    // `error` as the last error.
    struct Answer {
        DWORD replies = 0;
        net::EchoAnswer answer;
        DWORD error = IP_REQ_TIMED_OUT;
    };

    FakeNet() : scope_(*this) {}

    // ---- tables ----
    std::vector<net::Adapter> adapters;
    DWORD adaptersResult = 0;                             // nonzero: GetAdaptersInfo answers this and writes nothing
    std::function<void(PIP_ADAPTER_INFO)> patchAdapters;  // damages a written list
    std::vector<net::Interface> interfaces;
    bool interfacesFail = false;  // GetInterfaceInfo's second call fails, leaving a stale table
    std::vector<MIB_IPFORWARDROW> routes;
    DWORD routesFirstResult = 0;   // nonzero: the size query answers this instead of 122
    DWORD routesSecondResult = 0;  // nonzero: the table call answers this
    int interfaceCalls = 0;
    int routeCalls = 0;
    std::vector<ULONG> adapterBufferSizes;

    // ---- device id ----
    bool idOk = true;
    std::vector<uint8_t> id;

    // ---- names ----
    std::map<std::string, std::vector<uint32_t>> names;
    std::vector<std::string> lookups;

    // ---- ICMP ----
    bool createOk = true;
    DWORD createError = ERROR_ACCESS_DENIED;
    bool closeOk = true;
    int opened = 0;
    int closed = 0;
    std::function<Answer(const Sent&)> answer = [](const Sent&) { return Answer{}; };
    std::vector<Sent> sent;

    // A reply from `from` with round trip `ms`.
    static Answer ReplyFrom(uint32_t from, ULONG ms, ULONG status = IP_SUCCESS) {
        Answer a;
        a.replies = 1;
        a.answer.from = from;
        a.answer.roundTripMs = ms;
        a.answer.status = status;
        a.answer.ttl = 64;
        return a;
    }
    static Answer Silence(DWORD error = IP_REQ_TIMED_OUT) {
        Answer a;
        a.error = error;
        return a;
    }

    hostent* gethostbyname(const char* name) override {
        lookups.push_back(name);
        auto it = names.find(name);
        if (it == names.end()) {
            SetLastError(11001);  // host not found
            return nullptr;
        }
        entryAddresses_ = it->second;
        entryList_.clear();
        for (uint32_t& a : entryAddresses_) {
            entryList_.push_back(reinterpret_cast<char*>(&a));
        }
        entryList_.push_back(nullptr);
        entryName_ = name;
        entry_.h_name = entryName_.data();
        entry_.h_aliases = &aliases_;
        entry_.h_addrtype = AF_INET;
        entry_.h_length = 4;
        entry_.h_addr_list = entryList_.data();
        return &entry_;
    }

    HANDLE IcmpCreateFile() override {
        if (!createOk) {
            SetLastError(createError);
            return INVALID_HANDLE_VALUE;
        }
        opened++;
        return handle();
    }

    DWORD IcmpSendEcho(HANDLE icmpHandle, IPAddr destination, LPVOID requestData, WORD requestSize,
                       PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize,
                       DWORD timeout) override {
        EXPECT_EQ(icmpHandle, handle());
        Sent s;
        s.destination = destination;
        s.ttl = requestOptions ? requestOptions->Ttl : 0;
        if (requestOptions) {
            EXPECT_EQ(requestOptions->Tos, 0);
            EXPECT_EQ(requestOptions->Flags, 0);
            EXPECT_EQ(requestOptions->OptionsSize, 0);
            EXPECT_EQ(requestOptions->OptionsData, nullptr);
        }
        const uint8_t* bytes = static_cast<const uint8_t*>(requestData);
        s.data.assign(bytes, bytes + requestSize);
        s.replySize = replySize;
        s.timeout = timeout;
        sent.push_back(s);
        Answer a = answer(sent.back());
        if (a.replies == 0) {
            SetLastError(a.error);
            return 0;
        }
        if (a.answer.status == IP_SUCCESS) {
            a.answer.data = std::span<const uint8_t>(sent.back().data);
        }
        if (!net::WriteEchoReply(a.answer, replyBuffer, replySize)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        if (a.answer.status != IP_SUCCESS) {
            SetLastError(a.answer.status);
        }
        return a.replies;
    }

    BOOL IcmpCloseHandle(HANDLE icmpHandle) override {
        EXPECT_EQ(icmpHandle, handle());
        closed++;
        if (!closeOk) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return TRUE;
    }

    DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, ULONG* size) override {
        adapterBufferSizes.push_back(size ? *size : 0);
        if (adaptersResult != 0) {
            return adaptersResult;
        }
        DWORD result = net::WriteAdapters(adapters, adapterInfo, size);
        if (result == 0 && patchAdapters) {
            patchAdapters(adapterInfo);
        }
        return result;
    }

    DWORD GetInterfaceInfo(PIP_INTERFACE_INFO ifTable, ULONG* size) override {
        interfaceCalls++;
        if (interfacesFail && ifTable != nullptr) {
            // A failed call may leave anything in the buffer: here a table that looks whole and
            // names a stale interface for the first indexes.
            std::vector<net::Interface> stale;
            size_t fit = (*size - offsetof(IP_INTERFACE_INFO, Adapter)) / sizeof(IP_ADAPTER_INDEX_MAP);
            for (uint32_t index = 1; index <= fit; index++) {
                stale.push_back({index, "stale"});
            }
            ULONG room = *size;
            if (net::WriteInterfaces(stale, ifTable, &room) != NO_ERROR) {
                std::memset(ifTable, 0x7F, *size);
            }
            return ERROR_INVALID_PARAMETER;
        }
        return net::WriteInterfaces(interfaces, ifTable, size);
    }

    DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE ipForwardTable, ULONG* size, BOOL order) override {
        EXPECT_TRUE(order);
        routeCalls++;
        if (ipForwardTable == nullptr && routesFirstResult != 0) {
            return routesFirstResult;
        }
        if (ipForwardTable != nullptr && routesSecondResult != 0) {
            return routesSecondResult;
        }
        return net::WriteRoutes(routes, ipForwardTable, size);
    }

    BOOL KernelIoControl(DWORD ioControlCode, LPVOID inBuf, DWORD inBufSize, LPVOID outBuf, DWORD outBufSize,
                         LPDWORD bytesReturned) override {
        EXPECT_EQ(ioControlCode, (DWORD)IOCTL_HAL_GET_DEVICEID);
        EXPECT_EQ(inBuf, nullptr);
        EXPECT_EQ(inBufSize, 0u);
        if (!idOk) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        size_t n = std::min<size_t>(id.size(), outBufSize);
        std::memcpy(outBuf, id.data(), n);
        if (bytesReturned) {
            *bytesReturned = (DWORD)n;
        }
        return TRUE;
    }

private:
    HANDLE handle() { return reinterpret_cast<HANDLE>(&opened); }

    net::ScopedBackend scope_;
    hostent entry_{};
    std::string entryName_;
    char* aliases_ = nullptr;
    std::vector<uint32_t> entryAddresses_;
    std::vector<char*> entryList_;
};

// A route row with the fields the report reads.
inline MIB_IPFORWARDROW Route(const char* dest, const char* nextHop, DWORD ifIndex) {
    MIB_IPFORWARDROW row{};
    row.dwForwardDest = Ip(dest);
    row.dwForwardMask = 0;
    row.dwForwardNextHop = Ip(nextHop);
    row.dwForwardIfIndex = ifIndex;
    return row;
}

}  // namespace kalvora::testing

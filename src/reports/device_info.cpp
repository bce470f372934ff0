// Get info (command 40004): service centre, own number, device identifier, network adapters.
// Each section stands alone: a failing one reports itself and the next still runs.
#include <cstring>

#include "host/api/iphelper.h"
#include "host/api/kernel.h"
#include "host/api/sms.h"
#include "src/reports/reports.h"
#include "src/shell/log.h"

#define DEVICE_ID_SIZE 16
#define ADAPTER_RECORDS 15
// Longest IP_ADDRESS_STRING text, the terminator included.
#define ADDRESS_TEXT_SIZE sizeof(IP_ADDRESS_STRING)
// Shown for an adapter whose current address points to no entry.
#define NO_ADDRESS_TEXT "0.0.0.0"

static_assert(ADAPTER_RECORDS * sizeof(IP_ADAPTER_INFO) == 9600, "the adapter buffer holds 15 records");

static void ShowSmsAddress(const WCHAR* name, const WCHAR* format, SMS_ADDRESS* address) {
    if (CheckStatus(name)) {
        return;
    }
    // The service terminates the text; the last unit is cleared so it can never run past the record.
    address->ptsAddress[SMS_MAX_ADDRESS_LENGTH - 1] = 0;
    LogPrintfW(format, address->ptsAddress);
}

static void ShowDeviceId() {
    BYTE id[DEVICE_ID_SIZE];
    DWORD count = 0;
    if (!KernelIoControl(IOCTL_HAL_GET_DEVICEID, NULL, 0, id, sizeof(id), &count)) {
        LogPrintfW(u"F:KernelIoControl[IOCTL_HAL_GET_DEVICEID]\r\n");
        return;
    }
    // Never more bytes than the buffer holds, whatever count the call reports.
    if (count > sizeof(id)) {
        count = sizeof(id);
    }
    LogPrintfW(u"ID: ");
    for (DWORD i = 0; i < count; i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            LogPrintfW(u"-");
        }
        LogPrintfW(u"%02X", (unsigned)id[i]);
    }
    LogPrintfW(u"\r\n");
}

// A terminated copy of a fixed-size address text, so a full field is never read past its end.
static void CopyAddressText(char* text, const IP_ADDRESS_STRING* address) {
    memcpy(text, address->String, ADDRESS_TEXT_SIZE - 1);
    text[ADDRESS_TEXT_SIZE - 1] = 0;
}

static void ShowAdapter(int n, const IP_ADAPTER_INFO* adapter) {
    char name[sizeof(adapter->AdapterName)];
    memcpy(name, adapter->AdapterName, sizeof(name) - 1);
    name[sizeof(name) - 1] = 0;
    LogPrintfA("%d. Name: %s\r\n", n, name);

    // At most the bytes the record holds, whatever length it claims.
    UINT length = adapter->AddressLength;
    if (length > sizeof(adapter->Address)) {
        length = sizeof(adapter->Address);
    }
    if (length > 0) {
        LogPrintfA("  HAddr: ");
        for (UINT i = 0; i < length; i++) {
            LogPrintfA("%02X", (unsigned)adapter->Address[i]);
            LogPrintfA(i + 1 < length ? ":" : "\r\n");
        }
    }

    char text[ADDRESS_TEXT_SIZE];
    if (adapter->CurrentIpAddress != NULL) {
        CopyAddressText(text, &adapter->CurrentIpAddress->IpAddress);
    } else {
        strcpy(text, NO_ADDRESS_TEXT);
    }
    LogPrintfA("  Address:     %s\r\n", text);
    CopyAddressText(text, &adapter->GatewayList.IpAddress);
    LogPrintfA("  Gate:        %s\r\n", text);
    CopyAddressText(text, &adapter->DhcpServer.IpAddress);
    LogPrintfA("  DHCP[%s] server: %s\r\n", adapter->DhcpEnabled ? "enabled" : "disabled", text);
    if (adapter->DhcpEnabled) {
        LogPrintfA("  DHCP Lease obt: %d\r\n", (int)adapter->LeaseObtained);
        LogPrintfA("  DHCP Lease exp: %d\r\n", (int)adapter->LeaseExpires);
    }
}

static void ShowAdapters() {
    IP_ADAPTER_INFO adapters[ADAPTER_RECORDS];
    ULONG size = sizeof(adapters);
    DWORD result = GetAdaptersInfo(adapters, &size);
    if (result == ERROR_NO_DATA) {
        LogPrintfA("No network adapters\r\n");
        return;
    }
    if (result != 0) {
        LogPrintfA("GetAdaptersInfo 0x%x\r\n", (unsigned)result);
        return;
    }
    LogPrintfA("Network adapters:\r\n");
    // The list lives in the buffer, so it has at most ADAPTER_RECORDS records; the bound also keeps
    // a damaged Next chain from looping.
    int n = 1;
    for (const IP_ADAPTER_INFO* adapter = adapters; adapter != NULL && n <= ADAPTER_RECORDS; adapter = adapter->Next) {
        ShowAdapter(n, adapter);
        n++;
    }
}

void ShowDeviceInfo() {
    SMS_ADDRESS address;

    memset(&address, 0, sizeof(address));
    g_lastStatus = SmsGetSMSC(&address);
    ShowSmsAddress(u"SmsGetSMSC", u"SMSC's addr: %s\r\n", &address);

    memset(&address, 0, sizeof(address));
    g_lastStatus = SmsGetPhoneNumber(&address);
    ShowSmsAddress(u"SmsGetPhoneNumber", u"Phone number: %s\r\n", &address);

    ShowDeviceId();
    ShowAdapters();
}

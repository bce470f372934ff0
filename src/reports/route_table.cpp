// Routing table (command 40008): the IPv4 routes with their destination, next hop and the names of
// the interfaces they use.
#include <cstdlib>
#include <cstring>

#include "host/api/iphelper.h"
#include "src/reports/reports.h"
#include "src/shell/log.h"

// Fetches the interface table into a buffer of the size the service reports. Returns the buffer
// (free() it) and sets *count to the entries that lie inside it; NULL and 0 when the table was not
// obtained, in which case no route shows a Name line.
static IP_INTERFACE_INFO* FetchInterfaces(LONG* count) {
    *count = 0;
    ULONG size = 0;
    // The first call only reports the size; its result says nothing more.
    (void)GetInterfaceInfo(NULL, &size);
    if (size < offsetof(IP_INTERFACE_INFO, Adapter)) {
        return NULL;
    }
    IP_INTERFACE_INFO* table = (IP_INTERFACE_INFO*)malloc(size);
    if (table == NULL) {
        return NULL;
    }
    ULONG filled = size;
    if (GetInterfaceInfo(table, &filled) != NO_ERROR) {
        free(table);
        return NULL;
    }
    // Only entries that lie inside the buffer are looked at, whatever NumAdapters claims.
    size_t room = (size - offsetof(IP_INTERFACE_INFO, Adapter)) / sizeof(IP_ADAPTER_INDEX_MAP);
    LONG entries = table->NumAdapters;
    if (entries < 0) {
        entries = 0;
    }
    if ((size_t)entries > room) {
        entries = (LONG)room;
    }
    *count = entries;
    return table;
}

// The interface entries ordered by index, built once per report: each route finds its Name lines
// by a binary search instead of a walk over the whole table. Entries of one index keep the
// table's order, so several matches print as the walk would print them.
typedef struct {
    DWORD index;
    LONG position;
} INTERFACE_KEY;

static int CompareInterfaceKeys(const void* a, const void* b) {
    const INTERFACE_KEY* x = (const INTERFACE_KEY*)a;
    const INTERFACE_KEY* y = (const INTERFACE_KEY*)b;
    if (x->index != y->index) {
        return x->index < y->index ? -1 : 1;
    }
    return x->position < y->position ? -1 : (x->position > y->position ? 1 : 0);
}

// Returns the keys (free() them), or NULL when there are none or no memory: the routes then walk
// the table itself, with the same lines.
static INTERFACE_KEY* IndexInterfaces(const IP_INTERFACE_INFO* interfaces, LONG count) {
    if (interfaces == NULL || count <= 0) {
        return NULL;
    }
    INTERFACE_KEY* keys = (INTERFACE_KEY*)malloc((size_t)count * sizeof(INTERFACE_KEY));
    if (keys == NULL) {
        return NULL;
    }
    for (LONG i = 0; i < count; i++) {
        keys[i].index = interfaces->Adapter[i].Index;
        keys[i].position = i;
    }
    qsort(keys, (size_t)count, sizeof(INTERFACE_KEY), CompareInterfaceKeys);
    return keys;
}

static void ShowInterfaceName(const IP_ADAPTER_INDEX_MAP* entry) {
    // A terminated copy, so a full name field is never read past its end.
    WCHAR name[MAX_ADAPTER_NAME];
    memcpy(name, entry->Name, sizeof(name) - sizeof(WCHAR));
    name[MAX_ADAPTER_NAME - 1] = 0;
    LogPrintfW(u"Name: %s\r\n", name);
}

static void ShowInterfaceNames(const IP_INTERFACE_INFO* interfaces, const INTERFACE_KEY* keys, LONG count,
                               DWORD index) {
    if (keys == NULL) {
        for (LONG i = 0; i < count; i++) {
            if (interfaces->Adapter[i].Index == index) {
                ShowInterfaceName(&interfaces->Adapter[i]);
            }
        }
        return;
    }
    // The first key of this index, then every key of it.
    LONG low = 0;
    LONG high = count;
    while (low < high) {
        LONG middle = low + (high - low) / 2;
        if (keys[middle].index < index) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    for (LONG i = low; i < count && keys[i].index == index; i++) {
        ShowInterfaceName(&interfaces->Adapter[keys[i].position]);
    }
}

void ShowRouteTable() {
    LONG interfaceCount = 0;
    IP_INTERFACE_INFO* interfaces = FetchInterfaces(&interfaceCount);
    INTERFACE_KEY* keys = IndexInterfaces(interfaces, interfaceCount);

    ULONG size = 0;
    DWORD result = GetIpForwardTable(NULL, &size, TRUE);
    if (result != ERROR_INSUFFICIENT_BUFFER) {
        LogPrintfA("GetIpForwardTable E: 0x%x\r\n", (unsigned)result);
        free(keys);
        free(interfaces);
        return;
    }
    ULONG allocated = size;
    MIB_IPFORWARDTABLE* routes = NULL;
    if (allocated >= offsetof(MIB_IPFORWARDTABLE, table)) {
        routes = (MIB_IPFORWARDTABLE*)malloc(allocated);
    }
    if (routes == NULL || GetIpForwardTable(routes, &size, TRUE) != NO_ERROR) {
        free(routes);
        free(keys);
        free(interfaces);
        return;
    }

    LogPrintfA("Entries: %d\r\n", (int)routes->dwNumEntries);
    // Only rows that lie inside the buffer are read, whatever dwNumEntries claims.
    size_t room = (allocated - offsetof(MIB_IPFORWARDTABLE, table)) / sizeof(MIB_IPFORWARDROW);
    size_t rows = routes->dwNumEntries < room ? routes->dwNumEntries : room;
    for (size_t i = 0; i < rows; i++) {
        const MIB_IPFORWARDROW* row = &routes->table[i];
        in_addr address;
        // inet_ntoa's text lasts until its next call: each address is appended before the next.
        address.s_addr = row->dwForwardDest;
        LogPrintfA("%d.D: %s", (int)(i + 1), inet_ntoa(address));
        address.s_addr = row->dwForwardNextHop;
        LogPrintfA(" G: %s\r\n", inet_ntoa(address));
        ShowInterfaceNames(interfaces, keys, interfaceCount, row->dwForwardIfIndex);
    }

    free(routes);
    free(keys);
    free(interfaces);
}

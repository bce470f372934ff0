// The host and number fields of the probe dialogs, and the host resolution rule.
#include <cstring>

#include "src/probes/probes.h"

void WideToNarrow(char* destination, size_t destSize, const WCHAR* source) {
    if (destSize == 0) {
        return;
    }
    size_t i = 0;
    while (i + 1 < destSize && source[i] != 0) {
        // Only the low byte is kept; a zero low byte ends the text here.
        destination[i] = (char)(source[i] & 0xFF);
        if (destination[i] == 0) {
            return;
        }
        i++;
    }
    destination[i] = 0;
}

static BOOL IsFieldSpace(WCHAR c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

int DecimalFieldValue(const WCHAR* text) {
    const int64_t kMax = 2147483647;
    size_t i = 0;
    while (IsFieldSpace(text[i])) {
        i++;
    }
    BOOL negative = FALSE;
    if (text[i] == u'-' || text[i] == u'+') {
        negative = text[i] == u'-';
        i++;
    }
    int64_t value = 0;
    while (text[i] >= u'0' && text[i] <= u'9') {
        // Held at the 32-bit bounds: a field of 49 digits must not overflow.
        if (value <= kMax + 1) {
            value = value * 10 + (text[i] - u'0');
        }
        i++;
    }
    if (negative) {
        value = -value;
        return value < -kMax - 1 ? (int)(-kMax - 1) : (int)value;
    }
    return value > kMax ? (int)kMax : (int)value;
}

void ReadProbeField(HWND hDlg, int id, WCHAR* field) {
    field[0] = 0;
    // A field that cannot be read counts as empty: the text stays terminated either way.
    if (GetDlgItemTextW(hDlg, id, field, PROBE_FIELD_CHARS) == 0) {
        field[0] = 0;
    }
    field[PROBE_FIELD_CHARS - 1] = 0;
}

BOOL ResolveHost(const char* host, IPAddr* destination) {
    IPAddr dotted = inet_addr(host);
    if (dotted != INADDR_NONE) {
        *destination = dotted;
        return TRUE;
    }
    hostent* entry = gethostbyname(host);
    if (entry == NULL) {
        return FALSE;
    }
    // A lookup that succeeds with no IPv4 address in its list has nothing to probe: it counts as a
    // failed resolution.
    if (entry->h_addrtype != AF_INET || entry->h_length != sizeof(IPAddr) || entry->h_addr_list == NULL ||
        entry->h_addr_list[0] == NULL) {
        return FALSE;
    }
    IPAddr first;
    memcpy(&first, entry->h_addr_list[0], sizeof(first));
    *destination = first;
    return TRUE;
}

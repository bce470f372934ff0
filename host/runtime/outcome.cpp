/*
 * Recognises the program's failure messages among its log appends and keeps a count of them with
 * the text of the first. Outcome::LogAppended hands each append to MatchFailure, which tries the
 * table's printf formats in order through Match. An append is judged alone, so a message split
 * over two appends is not recognised.
 */
#include "host/runtime/outcome.h"

#include "host/kernel/utf.h"

namespace kalvora::runtime {
namespace {

// The program's failure texts. Each is the format its routine appends, character for character;
// README.md and docs/kalvora.1.scd list the same forms (a test holds them to this table).
constexpr FailureForm kForms[] = {
    {"C: 0x%x F: %s\r\n", "a platform operation's status check (the SMS service, the clock)"},
    {"E: IcmpCreateFile C: 0x%x\r\n", "ping or traceroute could not open ICMP"},
    {"IcmpSendEcho failed E:%d\r\n", "a ping request had no reply"},
    {"IcmpCloseHandle failed\r\n", "ping could not close its ICMP handle"},
    {"Failed to resolve %s\r\n", "ping or traceroute could not resolve the host"},
    {"F:KernelIoControl[IOCTL_HAL_GET_DEVICEID]\r\n", "Get info could not read the device id"},
    {"GetAdaptersInfo 0x%x\r\n", "Get info could not list the network adapters"},
    {"GetIpForwardTable E: 0x%x\r\n", "Routing table could not read the routes"},
};

// Lower case only, as %x prints it: "0x1F" does not match "0x%x".
bool IsHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Consumes text and format together from the front and succeeds only when both run out. %x and %d
// take all the digits they can and never give one back, so a format must not put a digit of that
// kind right after them.
bool Match(std::u16string_view text, std::string_view format) {
    while (!format.empty()) {
        if (format.size() >= 2 && format[0] == '%') {
            const char conversion = format[1];
            format.remove_prefix(2);
            size_t n = 0;
            switch (conversion) {
            case 'x':
                while (n < text.size() && IsHex(text[n]))
                    ++n;
                if (n == 0) return false;
                text.remove_prefix(n);
                continue;
            case 'd':
                if (n < text.size() && text[n] == u'-') ++n;
                {
                    const size_t digits = n;
                    while (n < text.size() && IsDigit(text[n]))
                        ++n;
                    if (n == digits) return false;
                }
                text.remove_prefix(n);
                continue;
            case 's':
                // Any text within the line: try every length, shortest first.
                for (size_t take = 0;; ++take) {
                    // For "Failed to resolve ab\r\n", lengths 0 and 1 fail and length 2 leaves
                    // "\r\n", which matches the rest. The stop test comes after the attempt, so
                    // the length that ends at the line break or the end of the text is tried too.
                    if (Match(text.substr(take), format)) return true;
                    if (take >= text.size() || text[take] == u'\r' || text[take] == u'\n') return false;
                }
            case '%':
                if (text.empty() || text[0] != u'%') return false;
                text.remove_prefix(1);
                continue;
            default: return false;
            }
        }
        if (text.empty() || text[0] != static_cast<unsigned char>(format[0])) return false;
        text.remove_prefix(1);
        format.remove_prefix(1);
    }
    return text.empty();
}

}  // namespace

std::span<const FailureForm> FailureForms() {
    return kForms;
}

bool MatchesFormat(std::u16string_view text, std::string_view format) {
    return Match(text, format);
}

std::optional<size_t> MatchFailure(std::u16string_view append) {
    // Every form starts with a literal character: most appends differ from all at the first.
    if (append.empty()) return std::nullopt;
    bool possible = false;
    for (const FailureForm& form : kForms)
        possible = possible || append[0] == static_cast<unsigned char>(form.format[0]);
    if (!possible) return std::nullopt;
    // The first matching form wins; the result is its index in the table FailureForms() returns.
    for (size_t i = 0; i < std::size(kForms); ++i)
        if (Match(append, kForms[i].format)) return i;
    return std::nullopt;
}

void Outcome::LogAppended(std::u16string_view append) {
    if (!MatchFailure(append)) return;
    // Only the first failure's text is kept, without its line end; later ones just raise the
    // count.
    if (failures_++ == 0) {
        while (!append.empty() && (append.back() == u'\n' || append.back() == u'\r'))
            append.remove_suffix(1);
        first_ = kernel::ToUtf8(append);
    }
}

}  // namespace kalvora::runtime

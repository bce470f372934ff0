/*
 * Finds the DHCP server's IPv4 address in the lease files of several DHCP clients. Find builds the
 * candidate paths under a root, reads each file whole and hands the text to the parser for its
 * format; the first file that yields an address ends the search. A file that is absent, too large
 * or without a usable address just moves the search on.
 */
#include "host/net/leases.h"

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace kalvora::net::leases {
namespace {

std::optional<uint32_t> Dotted(std::string_view text) {
    std::string s(text);
    in_addr a{};
    if (s.size() > 15 || inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    return a.s_addr;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Lease files are small; a larger file is no lease file of ours to read whole.
std::optional<std::string> ReadSmall(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > (1u << 20)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(size, '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // The file may have shrunk since its size was taken; only the bytes really read are kept.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// Tokens of dhclient's lease syntax: words, quoted strings (quotes kept off), and ; { } alone.
std::vector<std::string_view> Tokens(std::string_view text) {
    // The tokens are views into text, which must outlive them.
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == ';' || c == '{' || c == '}') {
            out.push_back(text.substr(i, 1));
            ++i;
        } else if (c == '"') {
            // A missing closing quote makes the rest of the text one token; i then passes the end
            // and the loop stops.
            size_t end = text.find('"', i + 1);
            if (end == std::string_view::npos) end = text.size();
            out.push_back(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            size_t start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n' &&
                   text[i] != ';' && text[i] != '{' && text[i] != '}' && text[i] != '"')
                ++i;
            out.push_back(text.substr(start, i - start));
        }
    }
    return out;
}

}  // namespace

// The first SERVER_ADDRESS line decides: if its value is no IPv4 address the result is empty, and
// later lines are not tried.
std::optional<uint32_t> ParseKeyValue(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.starts_with("SERVER_ADDRESS=")) return Dotted(Trim(line.substr(15)));
    }
    return std::nullopt;
}

// Walks the tokens with a brace depth and collects interface and server for each lease block,
// judging them at its closing brace because the statements may come in either order. A later match
// replaces an earlier one, as dhclient appends newer leases at the end.
std::optional<uint32_t> ParseDhclient(std::string_view text, std::string_view interface) {
    auto tokens = Tokens(text);
    std::optional<uint32_t> found;
    int depth = 0;
    bool inLease = false;
    std::string_view leaseInterface;
    std::optional<uint32_t> leaseServer;
    for (size_t i = 0; i < tokens.size(); ++i) {
        std::string_view t = tokens[i];
        if (t == "{") {
            // Only the word directly before a top-level brace opens a lease, so other blocks
            // merely change the depth.
            if (depth == 0 && i > 0 && tokens[i - 1] == "lease") {
                inLease = true;
                leaseInterface = {};
                leaseServer.reset();
            }
            ++depth;
        } else if (t == "}") {
            // A stray closing brace must not push the depth below 0, or later blocks would no
            // longer start at 0.
            if (depth > 0) --depth;
            if (depth == 0 && inLease) {
                inLease = false;
                if (leaseServer && (leaseInterface.empty() || leaseInterface == interface)) found = leaseServer;
            }
        } else if (inLease && depth == 1) {
            // Quotes are already gone, so interface "eth0"; compares equal to eth0. Depth 1 keeps
            // statements of nested blocks out.
            if (t == "interface" && i + 1 < tokens.size()) leaseInterface = tokens[i + 1];
            if (t == "option" && i + 2 < tokens.size() && tokens[i + 1] == "dhcp-server-identifier")
                leaseServer = Dotted(tokens[i + 2]);
        }
    }
    return found;
}

std::optional<uint32_t> Find(const std::string& root, uint32_t index, const std::string& interface) {
    namespace fs = std::filesystem;
    // The paths appended below have no leading slash; an absolute one would replace root instead
    // of extending it.
    fs::path base(root);
    if (auto text = ReadSmall(base / "run/systemd/netif/leases" / std::to_string(index)))
        if (auto server = ParseKeyValue(*text)) return server;
    std::error_code ec;
    // The leading dash keeps eth0 from matching a file that ends in -veth0.lease.
    const std::string suffix = "-" + interface + ".lease";
    for (const char* dir : {"var/lib/NetworkManager", "run/NetworkManager"}) {
        // With ec given, a directory that cannot be opened yields an empty range instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator(base / dir, ec)) {
            std::string name = entry.path().filename().string();
            if (!name.ends_with(suffix)) continue;
            auto text = ReadSmall(entry.path());
            if (!text) continue;
            // The prefix names the client that wrote the file, and with it the format.
            if (name.starts_with("internal-")) {
                if (auto server = ParseKeyValue(*text)) return server;
            } else if (name.starts_with("dhclient-")) {
                if (auto server = ParseDhclient(*text, interface)) return server;
            }
        }
    }
    // The interface's own file goes before the shared one, which may hold leases of several
    // interfaces; ParseDhclient sorts those out by name.
    for (const std::string& name :
         {"var/lib/dhcp/dhclient." + interface + ".leases", std::string("var/lib/dhcp/dhclient.leases")})
        if (auto text = ReadSmall(base / name))
            if (auto server = ParseDhclient(*text, interface)) return server;
    return std::nullopt;
}

}  // namespace kalvora::net::leases

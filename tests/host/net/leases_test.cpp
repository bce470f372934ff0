// DHCP servers from the lease files of the usual clients, and the file locations under a root.
#include "host/net/leases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/ipv4.h"
#include "tests/support/process.h"

namespace kalvora::net::leases {
namespace {

using kalvora::testing::Ip;

// Checks how a DHCP server's address is read from KEY=value text and from dhclient's lease blocks,
// and which file Find prefers under a given root. The two parsers take text, so their tests need
// no files, while the Find test builds a small tree in a temporary directory. An empty optional
// stands for no usable address throughout.
TEST(ParseKeyValue, ServerAddressLine) {
    EXPECT_EQ(ParseKeyValue("# generated\nADDRESS=10.0.0.5\nSERVER_ADDRESS=10.0.0.1\nLIFETIME=3600\n"),
              Ip(10, 0, 0, 1));
    EXPECT_EQ(ParseKeyValue("SERVER_ADDRESS=10.0.0.1\r\n"), Ip(10, 0, 0, 1));
    EXPECT_EQ(ParseKeyValue("ADDRESS=10.0.0.5\n"), std::nullopt);
    EXPECT_EQ(ParseKeyValue("SERVER_ADDRESS=10.0.0.300\n"), std::nullopt);
    // The key has to match from the start of the line, not merely end in the right name.
    EXPECT_EQ(ParseKeyValue("XSERVER_ADDRESS=10.0.0.1\n"), std::nullopt);
    EXPECT_EQ(ParseKeyValue(""), std::nullopt);
}

TEST(ParseDhclient, LastLeaseOfTheInterface) {
    // eth0 has two leases with another interface's between them, and the later one must win. The
    // quoted semicolon and braces must not end the statement or the block.
    const char* text = R"(
lease {
  interface "eth0";
  fixed-address 10.0.0.5;
  option dhcp-server-identifier 10.0.0.1;
  renew 2 2026/12/22 01:00:00;
}
lease {
  interface "wlan0";
  option dhcp-server-identifier 192.168.1.1;
}
lease {
  interface "eth0";
  option domain-name "example; with {braces}";
  option dhcp-server-identifier 10.0.0.2;
}
)";
    EXPECT_EQ(ParseDhclient(text, "eth0"), Ip(10, 0, 0, 2));
    EXPECT_EQ(ParseDhclient(text, "wlan0"), Ip(192, 168, 1, 1));
    EXPECT_EQ(ParseDhclient(text, "eth1"), std::nullopt);
    EXPECT_EQ(ParseDhclient("lease { option dhcp-server-identifier 10.1.1.1; }", "any"), Ip(10, 1, 1, 1))
        << "a lease without interface statement (per-interface file)";
    EXPECT_EQ(ParseDhclient("lease { interface \"eth0\"; option dhcp-server-identifier 10.1.1.1;", "eth0"),
              std::nullopt)
        << "unterminated block";
    // A quote that is never closed must end the parse without a result.
    EXPECT_EQ(ParseDhclient("\"unterminated", "eth0"), std::nullopt);
}

TEST(Find, LooksInTheClientsPlaces) {
    kalvora::testing::TempDir root;
    namespace fs = std::filesystem;
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // next Find.
    auto write = [&](const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(root / path).parent_path());
        std::ofstream(root / path) << text;
    };
    EXPECT_EQ(Find(root.path(), 3, "east"), std::nullopt);
    // Files are added from the least to the most preferred place and earlier ones stay, so each
    // new answer shows that its place outranks those before it.
    write("var/lib/dhcp/dhclient.leases", "lease { interface \"east\"; option dhcp-server-identifier 10.0.0.9; }\n");
    EXPECT_EQ(Find(root.path(), 3, "east"), Ip(10, 0, 0, 9));
    write("var/lib/NetworkManager/internal-1234-abcd-east.lease", "SERVER_ADDRESS=10.0.0.8\n");
    // "beast" ends in "east", so the interface name must be matched together with the dash before
    // it.
    write("var/lib/NetworkManager/internal-1234-abcd-beast.lease", "SERVER_ADDRESS=10.0.0.66\n");
    EXPECT_EQ(Find(root.path(), 3, "east"), Ip(10, 0, 0, 8));
    // This file is named by the interface index, the 3 passed to Find, and not by the interface
    // name.
    write("run/systemd/netif/leases/3", "SERVER_ADDRESS=10.0.0.7\n");
    EXPECT_EQ(Find(root.path(), 3, "east"), Ip(10, 0, 0, 7));
    EXPECT_EQ(Find(root.path(), 4, "west"), std::nullopt);
}

}  // namespace
}  // namespace kalvora::net::leases

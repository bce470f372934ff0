// ShowRouteTable against a scripted IP helper: the count, the rows and their interface names.
#include <gtest/gtest.h>

#include <string>

#include "src/shell/commands.h"
#include "tests/src/probes/fake_net.h"
#include "tests/support/program.h"

namespace kalvora::testing {
namespace {

class RouteTableTest : public ::testing::Test {
protected:
    // Index 3 is listed twice on purpose, so that one route can match two names.
    void SetUp() override { net.interfaces = {{1, "lo"}, {2, "eth0"}, {3, "wan"}, {3, "wan-alias"}}; }
    std::string Log() { return log.Utf8(); }

    ProgramLog log;
    FakeNet net;
};

TEST_F(RouteTableTest, RowsWithNoneOneAndTwoMatchingInterfaces) {
    // The three routes use index 3 with two names, index 2 with one and index 9 with none. A route
    // without a match still gets its row, only without a Name line.
    net.routes = {Route("0.0.0.0", "10.0.0.1", 3), Route("10.0.0.0", "0.0.0.0", 2),
                  Route("192.168.7.0", "10.0.0.254", 9)};
    ShowRouteTable();
    EXPECT_EQ(Log(),
              "Entries: 3\r\n"
              "1.D: 0.0.0.0 G: 10.0.0.1\r\n"
              "Name: wan\r\n"
              "Name: wan-alias\r\n"
              "2.D: 10.0.0.0 G: 0.0.0.0\r\n"
              "Name: eth0\r\n"
              "3.D: 192.168.7.0 G: 10.0.0.254\r\n");
    // Each table takes two calls, one for the size and one for the data.
    EXPECT_EQ(net.interfaceCalls, 2);
    EXPECT_EQ(net.routeCalls, 2);
}

// Several entries of one index, scattered through a table that is not in index order: each row
// names them in the table's order, and an index between two present ones matches nothing.
TEST_F(RouteTableTest, MatchesFollowTheTableOrderWhateverTheIndexOrder) {
    net.interfaces = {{7, "g"}, {3, "c1"}, {9, "i"}, {3, "c2"}, {1, "a"}, {7, "g2"}, {3, "c3"}};
    // Index 5 lies between the present 3 and 7, and index 0 is below the smallest. A search that
    // settled for the nearest entry would print a wrong name for them.
    net.routes = {Route("10.0.0.0", "0.0.0.0", 3), Route("10.0.1.0", "0.0.0.0", 7), Route("10.0.2.0", "0.0.0.0", 5),
                  Route("10.0.3.0", "0.0.0.0", 9), Route("10.0.4.0", "0.0.0.0", 1), Route("10.0.5.0", "0.0.0.0", 0)};
    ShowRouteTable();
    EXPECT_EQ(Log(),
              "Entries: 6\r\n"
              "1.D: 10.0.0.0 G: 0.0.0.0\r\nName: c1\r\nName: c2\r\nName: c3\r\n"
              "2.D: 10.0.1.0 G: 0.0.0.0\r\nName: g\r\nName: g2\r\n"
              "3.D: 10.0.2.0 G: 0.0.0.0\r\n"
              "4.D: 10.0.3.0 G: 0.0.0.0\r\nName: i\r\n"
              "5.D: 10.0.4.0 G: 0.0.0.0\r\nName: a\r\n"
              "6.D: 10.0.5.0 G: 0.0.0.0\r\n");
}

// A table of thousands of interfaces, the largest and smallest indexes included: every row finds
// exactly its own name.
TEST_F(RouteTableTest, EveryRowOfALargeTableFindsItsName) {
    net.interfaces.clear();
    // The two largest values catch signed comparison: as a signed number, 0xFFFFFFFF is -1 and
    // would sort below 1.
    const DWORD indexes[] = {0xFFFFFFFFu, 1, 2, 2000, 0x7FFFFFFFu};
    // Fills 3000 down to 3, so the table starts in descending order. Indexes 1 and 2 are left to
    // the next loop.
    for (DWORD i = 3000; i > 2; --i)
        net.interfaces.push_back({i, "if" + std::to_string(i)});
    for (DWORD i : indexes)
        net.interfaces.push_back({i, "x" + std::to_string(i)});
    std::string expected;
    net.routes.clear();
    int n = 0;
    for (DWORD i : indexes) {
        net.routes.push_back(Route("10.1.0.0", "0.0.0.0", i));
        expected += std::to_string(++n) + ".D: 10.1.0.0 G: 0.0.0.0\r\n";
        // Of the five indexes only 2000 also received an "if" entry. That one was added first, so
        // its row expects if2000 before x2000.
        if (i >= 3 && i <= 3000) expected += "Name: if" + std::to_string(i) + "\r\n";
        expected += "Name: x" + std::to_string(i) + "\r\n";
    }
    ShowRouteTable();
    EXPECT_EQ(Log(), "Entries: 5\r\n" + expected);
}

TEST_F(RouteTableTest, EmptyTableGivesOnlyTheCount) {
    // SetUp provides interfaces but no routes.
    ShowRouteTable();
    EXPECT_EQ(Log(), "Entries: 0\r\n");
}

TEST_F(RouteTableTest, RowsAreNumberedFromOneOnEveryRun) {
    net.routes = {Route("127.0.0.0", "0.0.0.0", 1)};
    ShowRouteTable();
    // Running it twice shows that the row number starts again at 1 and that no names are left over
    // from the first run.
    ShowRouteTable();
    EXPECT_EQ(Log(),
              "Entries: 1\r\n1.D: 127.0.0.0 G: 0.0.0.0\r\nName: lo\r\n"
              "Entries: 1\r\n1.D: 127.0.0.0 G: 0.0.0.0\r\nName: lo\r\n");
}

TEST_F(RouteTableTest, FailedSizeQueryIsReportedAfterTheInterfacesWereFetched) {
    // 0x32 is ERROR_NOT_SUPPORTED, 50 in decimal. The interface table is fetched before the
    // routes, so both of its calls have already happened, while the route table's second call is
    // never made.
    net.routesFirstResult = ERROR_NOT_SUPPORTED;
    ShowRouteTable();
    EXPECT_EQ(Log(), "GetIpForwardTable E: 0x32\r\n");
    EXPECT_EQ(net.interfaceCalls, 2);
    EXPECT_EQ(net.routeCalls, 1);
}

TEST_F(RouteTableTest, FailedTableCallEndsWithoutOutput) {
    net.routes = {Route("0.0.0.0", "10.0.0.1", 3)};
    net.routesSecondResult = ERROR_INSUFFICIENT_BUFFER;  // the table grew between the two calls
    ShowRouteTable();
    // Unlike a failed size query, a failure of the second call prints nothing, not even the
    // Entries line.
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(net.interfaceCalls, 2);
}

TEST_F(RouteTableTest, InterfaceTableNotObtainedListsRoutesWithoutNames) {
    // The names are an optional addition: without the interface table the routes are still counted
    // and listed.
    net.interfacesFail = true;
    net.routes = {Route("0.0.0.0", "10.0.0.1", 3), Route("10.0.0.0", "0.0.0.0", 2)};
    ShowRouteTable();
    EXPECT_EQ(Log(), "Entries: 2\r\n1.D: 0.0.0.0 G: 10.0.0.1\r\n2.D: 10.0.0.0 G: 0.0.0.0\r\n");
}

TEST_F(RouteTableTest, NoInterfacesAtAllListsRoutesWithoutNames) {
    // Replaces the four interfaces from SetUp. Here no failure is scripted and the table is simply
    // empty, but the output has the same form as after a failed fetch.
    net.interfaces = {};
    net.routes = {Route("10.0.0.0", "0.0.0.0", 2)};
    ShowRouteTable();
    EXPECT_EQ(Log(), "Entries: 1\r\n1.D: 10.0.0.0 G: 0.0.0.0\r\n");
}

TEST_F(RouteTableTest, LongInterfaceNameIsShownWhole) {
    std::string name(127, 'n');
    net.interfaces = {{4, name}};
    net.routes = {Route("10.0.0.0", "0.0.0.0", 4)};
    ShowRouteTable();
    EXPECT_EQ(Log(), "Entries: 1\r\n1.D: 10.0.0.0 G: 0.0.0.0\r\nName: " + name + "\r\n");
}

}  // namespace
}  // namespace kalvora::testing

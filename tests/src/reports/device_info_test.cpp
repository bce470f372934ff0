// ShowDeviceInfo against a scripted SMS service and IP helper: the four sections, exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "src/shell/commands.h"
#include "tests/src/probes/fake_net.h"
#include "tests/src/reports/fake_sms.h"
#include "tests/support/program.h"

namespace kalvora::testing {
namespace {

// These lines match the default numbers in FakeSms, so tests that leave the SMS service alone can
// start their expected text with them. A changed default there must be changed here too.
const char kSmsLines[] = "SMSC's addr: +491770610000\r\nPhone number: +491701234567\r\n";
// This is the line for the sixteen bytes 0 to 15 that SetUp provides, grouped as 4, 2, 2, 2 and 6
// bytes.
const char kId16[] = "ID: 00010203-0405-0607-0809-0A0B0C0D0E0F\r\n";

// Gives n consecutive byte values starting at first: Bytes(5, 0x0A) is 0A 0B 0C 0D 0E. The cast
// would wrap a value past 255 back to 0.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; i++) {
        out.push_back((uint8_t)(first + i));
    }
    return out;
}

class DeviceInfoTest : public ::testing::Test {
protected:
    // Only the ID is preset. The adapter list stays empty unless a test fills it, which is why
    // many expected logs end with the line for no adapters.
    void SetUp() override { net.id = Bytes(16); }
    std::string Log() { return log.Utf8(); }

    ProgramLog log;
    FakeNet net;
    FakeSms sms;
};

struct IdCase {
    const char* name;
    std::vector<uint8_t> id;
    const char* line;
};

// Shown by name in test listings.
void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceIdTest : public DeviceInfoTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(DeviceIdTest, GroupsTheBytesLikeAUuid) {
    // SetUp has already run and stored the sixteen-byte ID, so the case's own bytes replace it
    // here.
    net.id = GetParam().id;
    ShowDeviceInfo();
    EXPECT_EQ(Log(), std::string(kSmsLines) + GetParam().line + "No network adapters\r\n");
}

// A dash is printed only when another byte follows the group: four bytes give none, five give one,
// and an empty ID leaves the bare label. The high bytes would expand to more than two digits if
// they were formatted as signed values. The case names become part of the test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceIdTest,
    ::testing::Values(IdCase{"SixteenBytes", Bytes(16), kId16},
                      IdCase{"FiveBytes", Bytes(5, 0x0A), "ID: 0A0B0C0D-0E\r\n"},
                      IdCase{"FourBytes", {0xDE, 0xAD, 0x0A, 0xEF}, "ID: DEAD0AEF\r\n"},
                      IdCase{"NoBytes", {}, "ID: \r\n"},
                      IdCase{"HighBytesUnsigned", {0xFF, 0x80, 0x7F, 0x00, 0x01}, "ID: FF807F00-01\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceInfoTest, FailedIdCallIsReportedAndTheAdaptersFollow) {
    // A failed call replaces the ID line with one error line; the SMS lines before it and the
    // adapter section after it are unaffected.
    net.idOk = false;
    ShowDeviceInfo();
    EXPECT_EQ(Log(), std::string(kSmsLines) + "F:KernelIoControl[IOCTL_HAL_GET_DEVICEID]\r\nNo network adapters\r\n");
}

TEST_F(DeviceInfoTest, FailingSmsSectionsReportTheirStatusAndTheRestRuns) {
    // HRESULT_FROM_WIN32 keeps the Win32 code in the low 16 bits, and the log shows only those:
    // 1167 appears as 0x48f and 1168 as 0x490, without the failure bits above them.
    sms.smscStatus = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    sms.numberStatus = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    ShowDeviceInfo();
    EXPECT_EQ(Log(), std::string("C: 0x48f F: SmsGetSMSC\r\nC: 0x490 F: SmsGetPhoneNumber\r\n") + kId16 +
                         "No network adapters\r\n");
    // The global keeps the complete HRESULT, unlike the log. It holds the second query's status
    // because that query runs last.
    EXPECT_EQ(g_lastStatus, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

TEST_F(DeviceInfoTest, LastStatusIsThatOfTheOwnNumber) {
    // E_FAIL is 0x80004005, of which the log shows 0x4005. The successful number query then
    // overwrites it, so the final status is S_OK even though one section failed.
    sms.smscStatus = E_FAIL;
    ShowDeviceInfo();
    EXPECT_THAT(Log(), ::testing::StartsWith("C: 0x4005 F: SmsGetSMSC\r\nPhone number: "));
    EXPECT_EQ(g_lastStatus, S_OK);
}

net::Adapter Ethernet(const char* name, std::vector<uint8_t> hardware, const char* address, const char* gateway) {
    net::Adapter a;
    a.index = 2;
    a.name = name;
    a.hardware = std::move(hardware);
    if (address != nullptr) {
        a.addresses.push_back({Ip(address), Ip("255.255.255.0")});
    }
    a.gateway = Ip(gateway);
    return a;
}

// Takes the adapter by value and returns the changed copy, so it can be wrapped around Ethernet()
// inside a case list. The lease times are signed 32-bit numbers and are printed as plain numbers,
// not as dates.
net::Adapter WithDhcp(net::Adapter a, const char* server, int32_t obtained, int32_t expires) {
    a.dhcp = true;
    a.dhcpServer = Ip(server);
    a.leaseObtained = obtained;
    a.leaseExpires = expires;
    return a;
}

struct AdapterCase {
    const char* name;
    net::Adapter adapter;
    const char* lines;  // after "1. Name: ...\r\n"
};

// Shown by name in test listings.
void PrintTo(const AdapterCase& c, std::ostream* os) {
    *os << c.name;
}

class AdapterLinesTest : public DeviceInfoTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(AdapterLinesTest, PrintsTheAdapterLines) {
    net.adapters = {GetParam().adapter};
    ShowDeviceInfo();
    EXPECT_EQ(Log(), std::string(kSmsLines) + kId16 + "Network adapters:\r\n1. Name: " + GetParam().adapter.name +
                         "\r\n" + GetParam().lines);
    // The adapters are fetched with one call and a fixed buffer of 9600 bytes; no call to ask for
    // the needed size comes first.
    ASSERT_EQ(net.adapterBufferSizes.size(), 1u);
    EXPECT_EQ(net.adapterBufferSizes[0], 9600u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterLinesTest,
    ::testing::Values(AdapterCase{"SixByteHardwareDhcpOff",
                                  Ethernet("eth0", {0x02, 0x0A, 0x1B, 0xFF, 0x00, 0x7C}, "10.0.0.5", "10.0.0.1"),
                                  "  HAddr: 02:0A:1B:FF:00:7C\r\n"
                                  "  Address:     10.0.0.5\r\n"
                                  "  Gate:        10.0.0.1\r\n"
                                  "  DHCP[disabled] server: 0.0.0.0\r\n"},
                      AdapterCase{"NoHardwareAddress", Ethernet("ifb0", {}, "192.168.1.20", "0.0.0.0"),
                                  "  Address:     192.168.1.20\r\n"
                                  "  Gate:        0.0.0.0\r\n"
                                  "  DHCP[disabled] server: 0.0.0.0\r\n"},
                      AdapterCase{"DhcpOn",
                                  WithDhcp(Ethernet("wlan0", {0x0A, 0, 0, 0, 0, 1}, "172.16.5.9", "172.16.5.1"),
                                           "172.16.5.1", 1766361600, 1766448000),
                                  "  HAddr: 0A:00:00:00:00:01\r\n"
                                  "  Address:     172.16.5.9\r\n"
                                  "  Gate:        172.16.5.1\r\n"
                                  "  DHCP[enabled] server: 172.16.5.1\r\n"
                                  "  DHCP Lease obt: 1766361600\r\n"
                                  "  DHCP Lease exp: 1766448000\r\n"},
                      AdapterCase{"LeaseTimesSigned",
                                  WithDhcp(Ethernet("e1", {}, "10.1.1.1", "0.0.0.0"), "0.0.0.0", 0, -1),
                                  "  Address:     10.1.1.1\r\n"
                                  "  Gate:        0.0.0.0\r\n"
                                  "  DHCP[enabled] server: 0.0.0.0\r\n"
                                  "  DHCP Lease obt: 0\r\n"
                                  "  DHCP Lease exp: -1\r\n"},
                      AdapterCase{"NoCurrentAddress", Ethernet("veth9", {1, 2, 3, 4, 5, 6}, nullptr, "0.0.0.0"),
                                  "  HAddr: 01:02:03:04:05:06\r\n"
                                  "  Address:     0.0.0.0\r\n"
                                  "  Gate:        0.0.0.0\r\n"
                                  "  DHCP[disabled] server: 0.0.0.0\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceInfoTest, AdaptersAreNumberedFromOneOnEveryRun) {
    net.adapters = {Ethernet("a0", {}, "10.0.0.1", "0.0.0.0"), Ethernet("b0", {}, "10.0.1.1", "10.0.1.254")};
    // Ethernet() gave both adapters index 2, so the second gets its own. The printed numbers 1 and
    // 2 are positions in the list, not these indexes.
    net.adapters[1].index = 3;
    std::string one = std::string(kSmsLines) + kId16 +
                      "Network adapters:\r\n"
                      "1. Name: a0\r\n  Address:     10.0.0.1\r\n  Gate:        0.0.0.0\r\n"
                      "  DHCP[disabled] server: 0.0.0.0\r\n"
                      "2. Name: b0\r\n  Address:     10.0.1.1\r\n  Gate:        10.0.1.254\r\n"
                      "  DHCP[disabled] server: 0.0.0.0\r\n";
    ShowDeviceInfo();
    // The second run must repeat the first exactly. A counter kept between runs would number these
    // adapters 3 and 4.
    ShowDeviceInfo();
    EXPECT_EQ(Log(), one + one);
}

struct ResultCase {
    const char* name;
    DWORD result;
    const char* line;
};

// Shown by name in test listings.
void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.name;
}

class AdapterResultTest : public DeviceInfoTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(AdapterResultTest, ErrorResultIsTheOnlyAdapterLine) {
    // An adapter is present in each case, so the scripted result alone decides the output and no
    // adapter may be listed after an error.
    net.adapters = {Ethernet("eth0", {}, "10.0.0.5", "10.0.0.1")};
    net.adaptersResult = GetParam().result;
    ShowDeviceInfo();
    EXPECT_EQ(Log(), std::string(kSmsLines) + kId16 + GetParam().line);
}

// ERROR_NO_DATA is not shown as an error but gets the same line as an empty list. Other codes are
// printed in hexadecimal: 111 as 0x6f and 87 as 0x57.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterResultTest,
    ::testing::Values(ResultCase{"NoData", ERROR_NO_DATA, "No network adapters\r\n"},
                      ResultCase{"BufferOverflow", ERROR_BUFFER_OVERFLOW, "GetAdaptersInfo 0x6f\r\n"},
                      ResultCase{"InvalidParameter", ERROR_INVALID_PARAMETER, "GetAdaptersInfo 0x57\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The sixteen adapters have indexes 2 to 17. When the list is too large for the fixed buffer, the
// report prints the overflow code and none of the adapters, not the part that would fit.
TEST_F(DeviceInfoTest, SixteenAdaptersDoNotFitTheBuffer) {
    for (int i = 0; i < 16; i++) {
        net.adapters.push_back(Ethernet(("eth" + std::to_string(i)).c_str(), {}, "10.0.0.5", "10.0.0.1"));
        net.adapters.back().index = i + 2;
    }
    ShowDeviceInfo();
    EXPECT_EQ(Log(), std::string(kSmsLines) + kId16 + "GetAdaptersInfo 0x6f\r\n");
}

TEST_F(DeviceInfoTest, DamagedRecordIsNeverReadPastItsFields) {
    net.adapters = {Ethernet("eth0", {1, 2, 3, 4, 5, 6}, "10.0.0.5", "10.0.0.1")};
    // Each change removes a limit a reader might rely on. The length claims 200 bytes, but the
    // address field holds eight, so six real bytes and two zeros are printed. The name and gateway
    // fields have no terminating zero left, so the output stops one character short of each field:
    // 259 of 260 and 15 of 16. The Address line comes from a separate field and stays intact.
    net.patchAdapters = [](PIP_ADAPTER_INFO a) {
        a->AddressLength = 200;
        std::memset(a->AdapterName, 'x', sizeof(a->AdapterName));
        std::memset(a->GatewayList.IpAddress.String, '9', sizeof(a->GatewayList.IpAddress.String));
    };
    ShowDeviceInfo();
    EXPECT_EQ(Log(), std::string(kSmsLines) + kId16 + "Network adapters:\r\n1. Name: " + std::string(259, 'x') +
                         "\r\n  HAddr: 01:02:03:04:05:06:00:00\r\n"
                         "  Address:     10.0.0.5\r\n"
                         "  Gate:        999999999999999\r\n"
                         "  DHCP[disabled] server: 0.0.0.0\r\n");
}

}  // namespace
}  // namespace kalvora::testing

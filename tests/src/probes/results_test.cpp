// The run's record of failed platform calls, against the program's own routines on a scripted IP
// helper and SMS service: each failure the log reports is recorded under its call and code, and
// what the log reports as no failure (a trace's silent hop, no adapters) is not.
#include "host/kernel/results.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/probes/probes.h"
#include "src/reports/reports.h"
#include "tests/src/probes/fake_net.h"
#include "tests/src/reports/fake_sms.h"
#include "tests/support/program.h"

namespace kalvora::testing {
namespace {

struct Case {
    const char* name;
    std::function<void(FakeNet&, FakeSms&)> setUp;
    std::function<void()> run;
    std::vector<std::string> failures;  // "call code", in order
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

void Ping(int ttl = 64) {
    PingHost("10.9.0.3", ttl);
}
void Trace(int hops = 5) {
    TraceRoute("10.9.0.3", hops);
}

// The n-th echo request (from 1) gets no answer; the others a reply from the destination.
std::function<void(FakeNet&, FakeSms&)> SilentEcho(int n) {
    return [n](FakeNet& net, FakeSms&) {
        net.answer = [n, count = 0](const FakeNet::Sent& s) mutable {
            return ++count == n ? FakeNet::Silence() : FakeNet::ReplyFrom(s.destination, 1);
        };
    };
}
// Every request is lost.
void AllSilent(FakeNet& net, FakeSms&) {
    net.answer = [](const FakeNet::Sent&) { return FakeNet::Silence(); };
}
void Nothing(FakeNet& net, FakeSms&) {
    net.answer = [](const FakeNet::Sent& s) { return FakeNet::ReplyFrom(s.destination, 1); };
    net.adapters = {net::Adapter{}};
    net.id = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
}

class RecordedFailures : public ::testing::TestWithParam<Case> {};

TEST_P(RecordedFailures, AreTheFailuresTheLogReports) {
    results::Reset();
    ProgramLog log;
    FakeNet net;
    FakeSms sms;
    Nothing(net, sms);
    GetParam().setUp(net, sms);
    GetParam().run();
    std::vector<std::string> recorded;
    for (const results::Event& e : results::Events())
        if (e.kind == results::Event::Kind::Failure)
            recorded.push_back(e.failure.call + " " + std::to_string(e.failure.code));
    EXPECT_EQ(recorded, GetParam().failures) << log.Utf8();
    EXPECT_EQ(results::Failures(), static_cast<int>(GetParam().failures.size()));
    results::Reset();
}

INSTANTIATE_TEST_SUITE_P(
    Program, RecordedFailures,
    ::testing::Values(
        Case{"PingAnswered", [](FakeNet&, FakeSms&) {}, [] { Ping(); }, {}},
        Case{"PingOneLost", SilentEcho(2), [] { Ping(); }, {"IcmpSendEcho 11010"}},
        Case{"PingFirstLost", SilentEcho(1), [] { Ping(); }, {"IcmpSendEcho 11010"}},
        // TTL 1 three times is no route trace: each lost echo is a failure, the first one too.
        Case{"PingWithTtlOneLost",
             AllSilent,
             [] { Ping(1); },
             {"IcmpSendEcho 11010", "IcmpSendEcho 11010", "IcmpSendEcho 11010"}},
        Case{"PingTtlZero",
             [](FakeNet& net, FakeSms&) {
                 net.answer = [](const FakeNet::Sent&) { return FakeNet::Silence(ERROR_INVALID_PARAMETER); };
             },
             [] { Ping(0); },
             {"IcmpSendEcho 87", "IcmpSendEcho 87", "IcmpSendEcho 87"}},
        Case{"PingCloseFails",
             [](FakeNet& net, FakeSms&) { net.closeOk = false; },
             [] { Ping(); },
             {"IcmpCloseHandle 6"}},
        Case{"PingNoIcmp", [](FakeNet& net, FakeSms&) { net.createOk = false; }, [] { Ping(); }, {"IcmpCreateFile 5"}},
        Case{"PingUnresolved", [](FakeNet&, FakeSms&) {}, [] { PingHost("nowhere", 64); }, {"gethostbyname 11001"}},
        Case{"TraceSilentHop", SilentEcho(2), [] { Trace(); }, {}},
        Case{"TraceFirstHopSilent", SilentEcho(1), [] { Trace(); }, {}},
        Case{"TraceNeverArrives", AllSilent, [] { Trace(3); }, {}},
        Case{
            "TraceNoIcmp", [](FakeNet& net, FakeSms&) { net.createOk = false; }, [] { Trace(); }, {"IcmpCreateFile 5"}},
        Case{"TraceUnresolved", [](FakeNet&, FakeSms&) {}, [] { TraceRoute("nowhere", 3); }, {"gethostbyname 11001"}},
        Case{"InfoHeld", [](FakeNet&, FakeSms&) {}, [] { ShowDeviceInfo(); }, {}},
        Case{"InfoNoAdapters",
             [](FakeNet& net, FakeSms&) { net.adaptersResult = ERROR_NO_DATA; },
             [] { ShowDeviceInfo(); },
             {}},
        Case{"InfoAdaptersFail",
             [](FakeNet& net, FakeSms&) { net.adaptersResult = ERROR_BUFFER_OVERFLOW; },
             [] { ShowDeviceInfo(); },
             {"GetAdaptersInfo 111"}},
        Case{"InfoNoDeviceId",
             [](FakeNet& net, FakeSms&) { net.idOk = false; },
             [] { ShowDeviceInfo(); },
             {"KernelIoControl 50"}},
        Case{"InfoNoCentreNorNumber",
             [](FakeNet&, FakeSms& sms) {
                 sms.smscStatus = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
                 sms.numberStatus = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
             },
             [] { ShowDeviceInfo(); },
             {"SmsGetSMSC 1460", "SmsGetPhoneNumber 1168"}},
        Case{"RoutesHeld", [](FakeNet&, FakeSms&) {}, [] { ShowRouteTable(); }, {}},
        Case{"RoutesSizeQueryFails",
             [](FakeNet& net, FakeSms&) { net.routesFirstResult = ERROR_NOT_SUPPORTED; },
             [] { ShowRouteTable(); },
             {"GetIpForwardTable 50"}},
        Case{"RoutesTableCallFails",
             [](FakeNet& net, FakeSms&) { net.routesSecondResult = ERROR_GEN_FAILURE; },
             [] { ShowRouteTable(); },
             {"GetIpForwardTable 31"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvora::testing

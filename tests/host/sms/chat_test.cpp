// The conversation against a scripted peer over a socketpair: answers, echo, errors, unsolicited
// results in the middle of an answer, the PDU prompt, and a peer that stops answering.
#include "host/sms/chat.h"

#include <gtest/gtest.h>

#include "host/sms/modem.h"
#include "tests/host/sms/fake_peer.h"
#include "tests/host/sms/test_clock.h"

namespace kalvora::sms {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::PeerClock;

// The driver's own table of unsolicited results, each written down here.
struct ChatFixture : ::testing::Test {
    void SetUp() override {
        // A port without a descriptor, there only to be filled by OverSocketpair. The rest follows
        // in order of need: the clock watches the peer, and the chat takes over the port and works
        // on that clock.
        Port port = Port::Adopt(-1);
        peer = FakePeer::OverSocketpair(&port);
        ASSERT_TRUE(peer);
        clock = std::make_unique<PeerClock>(*peer);
        chat = std::make_unique<Chat>(std::move(port), *clock, table);
    }
    // The order of these members matters at tear-down, which runs backwards: the chat goes first,
    // then the clock it uses, then the peer the clock watches. The table's handlers write to this
    // vector, so it is declared before them and outlives them.
    std::vector<std::string> unsolicited;
    at::UnsolicitedTable table = Modem::KnownUnsolicited(
        [this](const at::Event& e) { unsolicited.push_back(e.text + (e.pdu ? "|" + *e.pdu : "")); });
    std::unique_ptr<FakePeer> peer;
    std::unique_ptr<PeerClock> clock;
    std::unique_ptr<Chat> chat;
};

struct Exchange {
    const char* name;
    bool echo;
    std::string reply;  // to AT+CSCA?
    HRESULT status;     // S_OK: the answer below
    // Whole lines with their prefix, as the parser delivered them. When the status is a failure
    // this list is not looked at.
    std::vector<std::string> answer;
    std::vector<std::string> unsolicited;
};

class ExchangeTest : public ChatFixture, public ::testing::WithParamInterface<Exchange> {};

TEST_P(ExchangeTest, AnswerStatusAndUnsolicited) {
    const Exchange& x = GetParam();
    // With echo on, the peer puts the command and a CR before the reply. The expected answer is
    // the same either way, so the echoed line must not be counted as part of it.
    peer->SetResponder(FakePeer::Script({{"AT+CSCA?", x.reply}}, x.echo));
    auto r = chat->Command("AT+CSCA?", {"+CSCA:"}, 2000ms);
    if (x.status == S_OK) {
        ASSERT_TRUE(r) << std::hex << r.error();
        std::vector<std::string> lines;
        for (const auto& e : r->lines)
            lines.push_back(e.text);
        EXPECT_EQ(lines, x.answer);
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), x.status);
    }
    (void)chat->Poll(20ms);  // anything after the final result
    // In UrcInTheMiddle the "+CMTI" line stands after the OK, when Command may already have
    // returned; the poll above is what hands it to the table. The order checked is the order of
    // arrival.
    EXPECT_EQ(unsolicited, x.unsolicited);
    // A command answered in time costs exactly one line: no bare "AT" goes out before or after it.
    EXPECT_EQ(peer->Received(), std::vector<std::string>{"AT+CSCA?"});
}

// The three failures stay distinguishable: a CMS code goes through ModemError, CME code 10 becomes
// 0x8200000A under a facility of its own, and a plain ERROR, which carries no code, is E_FAIL.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, ExchangeTest,
    ::testing::Values(
        Exchange{
            "EchoOff", false, "\r\n+CSCA: \"+15550000\",145\r\n\r\nOK\r\n", S_OK, {"+CSCA: \"+15550000\",145"}, {}},
        Exchange{"EchoOn", true, "\r\n+CSCA: \"+15550000\",145\r\n\r\nOK\r\n", S_OK, {"+CSCA: \"+15550000\",145"}, {}},
        Exchange{
            "UrcInTheMiddle",
            true,
            "\r\n+CTZV: +04\r\n\r\n+CSCA: \"+1\",145\r\n\r\n+CDS: 3\r\n000605\r\n\r\nOK\r\n\r\n+CMTI: \"SM\",1\r\n",
            S_OK,
            {"+CSCA: \"+1\",145"},
            {"+CTZV: +04", "+CDS: 3|000605", "+CMTI: \"SM\",1"}},
        Exchange{"CmsError", false, "\r\n+CMS ERROR: 500\r\n", ModemError(500), {}, {}},
        Exchange{"CmeError", false, "\r\n+CME ERROR: 10\r\n", MAKE_HRESULT(1, 0x200, 10), {}, {}},
        Exchange{"BareError", false, "\r\nERROR\r\n", E_FAIL, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModemErrorStatus, LowBitsAreTheCode) {
    EXPECT_EQ(ModemError(500) & 0xFFFF, 0x1F4);
    // An HRESULT is a failure when its top bit is set, which makes it negative as a signed number.
    EXPECT_LT(ModemError(500), 0);
}

TEST_F(ChatFixture, PrefixlessAnswersSkipUnsolicitedLines) {
    peer->SetResponder(FakePeer::Script({{"AT+CGSN", "\r\n+CREG: 1\r\n\r\n350000000000001\r\n\r\nOK\r\n"}}));
    // The empty prefix matches every line, so only the table of unsolicited results keeps "+CREG:
    // 1" out of the answer.
    auto r = chat->Command("AT+CGSN", {""}, 2000ms);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->lines.size(), 1u);
    EXPECT_EQ(r->lines[0].text, "350000000000001");
    EXPECT_EQ(unsolicited, std::vector<std::string>{"+CREG: 1"});
}

TEST_F(ChatFixture, SendsThePduAfterThePrompt) {
    // No reply is scripted, so the command falls through to the built-in prompt and the hex line
    // to "+CMGS: 42".
    peer->SetResponder(FakePeer::Script({}, true, 42));
    // The PDU is 34 hex digits, 17 octets; the length given to AT+CMGS leaves out the leading
    // service centre octet, hence 16.
    auto r = chat->SendPdu(16,
                           "0021000891515510000011"
                           "05E8329BFD06",
                           2000ms);
    ASSERT_TRUE(r) << std::hex << r.error();
    EXPECT_EQ(r->First(), "42");
    EXPECT_EQ(peer->Received(), (std::vector<std::string>{"AT+CMGS=16",
                                                          "0021000891515510000011"
                                                          "05E8329BFD06"}));
}

TEST_F(ChatFixture, RefusedSendNeverWritesThePdu) {
    // Scripted replies are tried before the built-in prompt, so this one refuses the command where
    // "> " would have come.
    peer->SetResponder(FakePeer::Script({{"AT+CMGS=", "\r\n+CMS ERROR: 304\r\n"}}));
    auto r = chat->SendPdu(16, "00", 2000ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ModemError(304));
    EXPECT_EQ(peer->Received(), std::vector<std::string>{"AT+CMGS=16"});
}

TEST_F(ChatFixture, SilentPeerIsNotConnectedAfterTheTimeOut) {
    // The empty reply sends no bytes at all, though the command is still recorded as received.
    peer->SetResponder([](const std::string&) { return std::string(); });
    const auto start = clock->Now();
    auto r = chat->Command("AT", {}, 150ms);
    const auto took = clock->Now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNotConnected);
    EXPECT_GE(took, 150ms);
    // The late answer of the abandoned command does not answer the next one.
    peer->Send("\r\nERROR\r\n");
    // From here each line gets an OK, including a bare "AT" the chat may send to find its place
    // again before the next command.
    peer->SetResponder(FakePeer::Script({}));
    (void)chat->Poll(30ms);
    EXPECT_TRUE(chat->Command("AT", {}, 2000ms));
}

TEST_F(ChatFixture, ClosedPeerIsNotConnectedAtOnce) {
    peer->Hangup();
    const auto start = clock->Now();
    auto r = chat->Command("AT", {}, 5000ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNotConnected);
    // The limit lies below the command's own 5000 ms, so a chat that noticed the hang-up only by
    // timing out would fail here.
    EXPECT_LT(clock->Now() - start, 4000ms);
}

TEST_F(ChatFixture, AnswerSplitIntoSingleBytes) {
    std::thread trickle;
    peer->SetResponder([&](const std::string&) {
        // The Hold is made while the responder still runs, when the peer's thread has its own, so
        // the busy count never touches zero between them and the test clock cannot run out during
        // the trickle. It sits behind a pointer because a Hold can be neither copied nor moved.
        trickle = std::thread([this, hold = std::make_shared<FakePeer::Hold>(*peer)] {
            for (char c : std::string("\r\n+CNUM: \"\",\"+15550100\",145\r\n\r\nOK\r\n")) {
                // Send needs the mutex the responder is called under, so the first byte leaves
                // only after the responder has returned its empty reply.
                peer->Send(std::string(1, c));
                std::this_thread::sleep_for(1ms);
            }
        });
        return std::string();
    });
    auto r = chat->Command("AT+CNUM", {"+CNUM:"}, 3000ms);
    // Joined before the assertion, which returns from the test on failure: destroying a thread
    // that is still joinable ends the process.
    if (trickle.joinable()) trickle.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->First(), "\"\",\"+15550100\",145");
}

}  // namespace
}  // namespace kalvora::sms

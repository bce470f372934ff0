// A conversation that cannot be shifted, against a scripted peer on a test clock: a command's
// answer that comes after its time-out, in every position relative to what follows (the next
// command, the line's resynchronisation, unsolicited results, a send), is dropped as stale and
// never becomes another command's result; a prompt that is not followed by a PDU is cancelled.
#include <gtest/gtest.h>

#include <map>

#include "host/sms/chat.h"
#include "host/sms/modem.h"
#include "tests/host/sms/fake_peer.h"
#include "tests/host/sms/test_clock.h"

namespace kalvora::sms {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::PeerClock;

const std::string kSmscAnswer = "\r\n+CSCA: \"+15550000\",145\r\n\r\nOK\r\n";
const std::string kNumberAnswer = "\r\n+CNUM: \"\",\"+15550100\",145\r\n\r\nOK\r\n";
constexpr const char* kPdu =
    "0021000891515510000011"
    "05E8329BFD06";

// A reply the peer gives `after` the line came (0: at once).
struct Reply {
    std::chrono::milliseconds after{0};
    std::string text;
};

struct Conversation : ::testing::Test {
    void SetUp() override {
        Port port = Port::Adopt(-1);
        peer = FakePeer::OverSocketpair(&port);
        ASSERT_TRUE(peer);
        clock = std::make_unique<PeerClock>(*peer);
        chat = std::make_unique<Chat>(std::move(port), *clock, table);
    }
    // Answers lines by the first key they start with (an exact "AT" only for the bare "AT"),
    // at once or late; every other line as FakePeer::Script does.
    void Script(std::vector<std::pair<std::string, Reply>> replies, int reference = 7) {
        peer->SetResponder([this, replies = std::move(replies),
                            fallback = FakePeer::Script({}, false, reference)](const std::string& line) -> std::string {
            for (const auto& [key, reply] : replies) {
                if (key == "AT" ? line != "AT" : !line.starts_with(key)) continue;
                if (reply.after == 0ms) return reply.text;
                clock->Later(reply.after, reply.text);
                return {};
            }
            return fallback(line);
        });
    }
    std::vector<std::string> Lines(const Chat::Answer& a) {
        std::vector<std::string> out;
        for (const auto& e : a.lines)
            out.push_back(e.text);
        return out;
    }

    std::vector<std::string> unsolicited;
    at::UnsolicitedTable table = Modem::KnownUnsolicited([this](const at::Event& e) { unsolicited.push_back(e.text); });
    std::unique_ptr<FakePeer> peer;
    std::unique_ptr<PeerClock> clock;
    std::unique_ptr<Chat> chat;
};

// ---- late answers around the next command ------------------------------------------------------

struct LateCase {
    const char* name;
    Reply smsc;                     // the answer to AT+CSCA?, after its 2 s time-out
    Reply probe;                    // the answer to the bare "AT"
    bool pollBefore;                // the late answer is read before the next command goes out
    std::vector<std::string> sent;  // everything the peer received
    std::vector<std::string> unsolicited;
};

class LateAnswer : public Conversation, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateAnswer, NeverAnswersTheNextCommand) {
    const LateCase& c = GetParam();
    Script({{"AT+CSCA?", c.smsc}, {"AT", c.probe}, {"AT+CNUM", {0ms, kNumberAnswer}}});
    auto smsc = chat->Command("AT+CSCA?", {"+CSCA:"}, 2000ms);
    ASSERT_FALSE(smsc);
    EXPECT_EQ(smsc.error(), kNotConnected);
    EXPECT_TRUE(chat->OutOfStep());
    if (c.pollBefore) (void)chat->Poll(1000ms);
    auto number = chat->Command("AT+CNUM", {"+CNUM:"}, 2000ms);
    ASSERT_TRUE(number) << std::hex << number.error();
    EXPECT_EQ(Lines(*number), std::vector<std::string>{"+CNUM: \"\",\"+15550100\",145"});
    EXPECT_FALSE(chat->OutOfStep());
    // And the one after that is in step too: nothing was left over.
    auto again = chat->Command("AT+CSCA?", {"+CSCA:"}, 2000ms);
    EXPECT_FALSE(again);  // late again, and so given up on again
    EXPECT_EQ(peer->Received().size(), c.sent.size() + 1);
    auto sent = peer->Received();
    sent.pop_back();
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(unsolicited, c.unsolicited);
}

const std::vector<std::string> kOneProbe = {"AT+CSCA?", "AT", "AT+CNUM"};

INSTANTIATE_TEST_SUITE_P(
    Orders, LateAnswer,
    ::testing::Values(
        // Read between the commands, before the next one is sent.
        LateCase{"BeforeTheNextCommand", {2150ms, kSmscAnswer}, {0ms, "\r\nOK\r\n"}, true, kOneProbe, {}},
        // After the probe's own OK, while the line is watched for quiet.
        LateCase{"AfterTheProbesAnswer", {2150ms, kSmscAnswer}, {0ms, "\r\nOK\r\n"}, false, kOneProbe, {}},
        // Before the probe's OK (the probe answers slowly).
        LateCase{"BeforeTheProbesAnswer", {2100ms, kSmscAnswer}, {200ms, "\r\nOK\r\n"}, false, kOneProbe, {}},
        // A late ERROR after the probe's OK: the probe goes again.
        LateCase{"LateErrorAfterTheProbe",
                 {2150ms, "\r\nERROR\r\n"},
                 {0ms, "\r\nOK\r\n"},
                 false,
                 {"AT+CSCA?", "AT", "AT", "AT+CNUM"},
                 {}},
        // Interleaved with unsolicited results, which still reach their handlers.
        LateCase{"AmongUnsolicitedResults",
                 {2150ms, "\r\n+CDSI: \"SR\",3\r\n" + kSmscAnswer + "\r\n+CMTI: \"SM\",1\r\n"},
                 {0ms, "\r\nOK\r\n"},
                 false,
                 kOneProbe,
                 {"+CDSI: \"SR\",3", "+CMTI: \"SM\",1"}},
        // Never: taken as lost once the line stays quiet after the probe's OK.
        LateCase{"NeverComes", {0ms, ""}, {0ms, "\r\nOK\r\n"}, false, kOneProbe, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Conversation, ALineThatIsNotFoundAgainIsNotConnected) {
    Script({{"AT+CSCA?", {0ms, ""}}, {"AT", {0ms, ""}}});
    ASSERT_FALSE(chat->Command("AT+CSCA?", {"+CSCA:"}, 2000ms));
    auto next = chat->Command("AT+CNUM", {"+CNUM:"}, 2000ms);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), kNotConnected);
    // The next command was never sent into a line out of step.
    EXPECT_EQ(peer->Received(), (std::vector<std::string>{"AT+CSCA?", "AT", "AT", "AT"}));
}

// ---- prompts and sends ---------------------------------------------------------------------------

TEST_F(Conversation, APromptNobodyWaitsForIsCancelled) {
    // The prompt of an AT+CMGS given up on comes after the send gave up waiting for it.
    Script({{"AT+CMGS=", {6000ms, "\r\n> "}}});
    auto r = chat->SendPdu(16, kPdu, 30000ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNotConnected);
    ASSERT_TRUE(peer->WaitReceived(2));
    EXPECT_EQ(peer->Received(), (std::vector<std::string>{"AT+CMGS=16", "<ESC>"}));
    (void)chat->Poll(2000ms);  // the late prompt
    ASSERT_TRUE(peer->WaitReceived(3));
    EXPECT_EQ(peer->Received(), (std::vector<std::string>{"AT+CMGS=16", "<ESC>", "<ESC>"}));
    EXPECT_TRUE(chat->Command("AT+CNUM", {"+CNUM:"}, 2000ms));
    EXPECT_EQ(peer->Received(), (std::vector<std::string>{"AT+CMGS=16", "<ESC>", "<ESC>", "AT", "AT+CNUM"}));
}

TEST_F(Conversation, APromptWithoutAnAnswerToItsPduIsCancelled) {
    Script({{"0021", {0ms, ""}}});  // the PDU is never answered
    const auto start = clock->Now();
    auto r = chat->SendPdu(16, kPdu, 30000ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNotConnected);
    EXPECT_EQ(clock->Now() - start, 30000ms);
    ASSERT_TRUE(peer->WaitReceived(3));
    EXPECT_EQ(peer->Received(), (std::vector<std::string>{"AT+CMGS=16", kPdu, "<ESC>"}));
}

TEST_F(Conversation, APromptThatNeverComesEndsTheSendAfterItsOwnTimeOut) {
    Script({{"AT+CMGS=", {0ms, ""}}});
    const auto start = clock->Now();
    auto r = chat->SendPdu(16, kPdu, 30000ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(clock->Now() - start, Chat::kPromptTimeout);
    ASSERT_TRUE(peer->WaitReceived(2));
    EXPECT_EQ(peer->Received(), (std::vector<std::string>{"AT+CMGS=16", "<ESC>"}));
}

struct SendCase {
    const char* name;
    std::string pduAnswer;
    HRESULT status;  // S_OK: "+CMGS: 42"
};

class SendAfterLateAnswer : public Conversation, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendAfterLateAnswer, GoesThroughOrFailsWithTheModemsOwnCode) {
    const SendCase& c = GetParam();
    Script({{"AT+CSCA?", {2150ms, kSmscAnswer}}, {"0021", {0ms, c.pduAnswer}}});
    ASSERT_FALSE(chat->Command("AT+CSCA?", {"+CSCA:"}, 2000ms));
    auto r = chat->SendPdu(16, kPdu, 30000ms);
    if (c.status == S_OK) {
        ASSERT_TRUE(r) << std::hex << r.error();
        EXPECT_EQ(r->First(), "42");
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.status);
    }
    EXPECT_EQ(peer->Received(), (std::vector<std::string>{"AT+CSCA?", "AT", "AT+CMGS=16", kPdu}));
}

INSTANTIATE_TEST_SUITE_P(Sends, SendAfterLateAnswer,
                         ::testing::Values(SendCase{"Accepted", "\r\n+CMGS: 42\r\n\r\nOK\r\n", S_OK},
                                           SendCase{"Refused", "\r\n+CMS ERROR: 500\r\n", ModemError(500)},
                                           SendCase{"RefusedPlain", "\r\nERROR\r\n", E_FAIL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Conversation, ALateFinalDuringThePromptWaitIsNotTheSendsAnswer) {
    // The late OK of the command given up on comes while the send waits for its prompt: the line
    // was found again first, so that OK belongs to the probe's round and the send gets its own.
    Script({{"AT+CSCA?", {2050ms, kSmscAnswer}}, {"AT+CMGS=", {100ms, "\r\n> "}}}, 42);
    ASSERT_FALSE(chat->Command("AT+CSCA?", {"+CSCA:"}, 2000ms));
    auto r = chat->SendPdu(16, kPdu, 30000ms);
    ASSERT_TRUE(r) << std::hex << r.error();
    EXPECT_EQ(r->First(), "42");
}

// ---- final results that answer no command --------------------------------------------------------

struct ExtraCase {
    const char* name;
    std::string first;  // the answer to AT+CSCA?, with what the modem says too many
    bool read;          // the extra is read before the next command (a poll between them)
};
void PrintTo(const ExtraCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtraFinal : public Conversation, public ::testing::WithParamInterface<ExtraCase> {};

TEST_P(ExtraFinal, IsDroppedAndTheLineFoundAgainBeforeTheNextCommand) {
    const ExtraCase& c = GetParam();
    Script({{"AT+CSCA?", {0ms, c.first}}, {"AT+CNUM", {0ms, kNumberAnswer}}});
    auto smsc = chat->Command("AT+CSCA?", {"+CSCA:"}, 2000ms);
    ASSERT_TRUE(smsc) << std::hex << smsc.error();
    EXPECT_EQ(Lines(*smsc), std::vector<std::string>{"+CSCA: \"+15550000\",145"});
    if (c.read) (void)chat->Poll(100ms);
    auto number = chat->Command("AT+CNUM", {"+CNUM:"}, 2000ms);
    ASSERT_TRUE(number) << std::hex << number.error();
    EXPECT_EQ(Lines(*number), std::vector<std::string>{"+CNUM: \"\",\"+15550100\",145"});
    EXPECT_EQ(peer->Received(), (std::vector<std::string>{"AT+CSCA?", "AT", "AT+CNUM"}));
    EXPECT_FALSE(chat->OutOfStep());
}

INSTANTIATE_TEST_SUITE_P(Extras, ExtraFinal,
                         ::testing::Values(ExtraCase{"OkTwiceInOneRead", kSmscAnswer + "\r\nOK\r\n", false},
                                           ExtraCase{"OkTwiceReadBetween", kSmscAnswer + "\r\nOK\r\n", true},
                                           ExtraCase{"OkThenNoCarrier", kSmscAnswer + "\r\nNO CARRIER\r\n", false},
                                           ExtraCase{"OkThenError", kSmscAnswer + "\r\nERROR\r\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Conversation, WhatCameBeforeACommandNeverAnswersIt) {
    Script({{"AT+CNUM", {0ms, kNumberAnswer}}});
    // An answer-like line and a final between commands: the +CNUM line is nobody's answer.
    peer->Send("\r\n+CNUM: \"\",\"20\",129\r\n\r\nOK\r\n");
    auto number = chat->Command("AT+CNUM", {"+CNUM:"}, 2000ms);
    ASSERT_TRUE(number) << std::hex << number.error();
    EXPECT_EQ(Lines(*number), std::vector<std::string>{"+CNUM: \"\",\"+15550100\",145"});
    EXPECT_EQ(peer->Received(), (std::vector<std::string>{"AT", "AT+CNUM"}));
}

// ---- unsolicited results around the prompt ---------------------------------------------------------

struct PromptCase {
    const char* name;
    std::string prompt;  // what AT+CMGS= is answered with
    std::vector<std::string> unsolicited;
};
void PrintTo(const PromptCase& c, std::ostream* os) {
    *os << c.name;
}

class PromptAmongUrcs : public Conversation, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptAmongUrcs, TheSendGoesThrough) {
    const PromptCase& c = GetParam();
    Script({{"AT+CMGS=", {0ms, c.prompt}}}, 42);
    auto r = chat->SendPdu(16, kPdu, 30000ms);
    ASSERT_TRUE(r) << std::hex << r.error();
    EXPECT_EQ(r->First(), "42");
    EXPECT_EQ(peer->Received(), (std::vector<std::string>{"AT+CMGS=16", kPdu}));
    EXPECT_EQ(unsolicited, c.unsolicited);
    EXPECT_FALSE(chat->OutOfStep());
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, PromptAmongUrcs,
    ::testing::Values(PromptCase{"UrcInsideThePrompt", "\r\n>\r\n+CMTI: \"SM\",1\r\n ", {"+CMTI: \"SM\",1"}},
                      PromptCase{"UrcBeforeThePrompt", "\r\n+CMTI: \"SM\",1\r\n\r\n> ", {"+CMTI: \"SM\",1"}},
                      PromptCase{"ReportInsideThePrompt", "\r\n>\r\n+CDS: 6\r\n0006050891\r\n ", {"+CDS: 6"}},
                      // A report's header cut by the prompt: dropped, never handled as a report.
                      PromptCase{"HeaderCutByThePrompt", "\r\n+CDS: 23\r\n> ", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvora::sms

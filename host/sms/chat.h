// The conversation with a modem: one command at a time, each with the prefixes of the lines that
// answer it; every other line (and every line between commands) is unsolicited, and goes to its
// handler in the driver's table when the table knows it. Copes with echo on or off. Runs on the
// clock given; waiting is done in slices of at most kalvora::wait::kSlice with
// kalvora::wait::Pump() between them, never past the time-out given, nor past kCloseGrace after a
// close request.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/types.h"
#include "host/sms/at_parser.h"
#include "host/sms/clock.h"
#include "host/sms/port.h"
#include "host/sms/unsolicited.h"

namespace kalvora::sms {

// Status for a modem that cannot be reached or stopped answering.
inline constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
// Status of a "+CMS ERROR: n" / "+CME ERROR: n" final result: the log's low 16 bits show n.
constexpr HRESULT ModemError(int code) {
    return MAKE_HRESULT(1, 0x200, code & 0xFFFF);
}

class Chat {
public:
    // `clock` and `unsolicited` must outlive the conversation.
    Chat(Port port, Clock& clock, const at::UnsolicitedTable& unsolicited);

    // The lines that answered a command (with the PDU of a PDU-bearing line).
    struct Answer {
        std::vector<at::Event> lines;
        // The text after "<prefix>" of the first line, blanks after the colon skipped; empty when
        // no line answered. Valid while the answer lives.
        std::string_view First() const;
    };

    // Sends `command` and a CR, and collects the lines that start with one of `prefixes` until the
    // final result. An empty prefix accepts every line of plain text that is no known
    // unsolicited result (for commands whose answer has no prefix): never one of the "X: ..."
    // form. A failing final result is its status (ModemError(n)
    // or E_FAIL); no final result within `timeout` is kNotConnected.
    //
    // Only what arrives after the command was sent answers it: what was read before goes to the
    // unsolicited handlers first, and a final result in it is dropped. A command that timed out,
    // or a final result that pairs with no command, leaves the line out of step: the next
    // command first finds the line again (Resync), so that a late or extra answer is dropped as
    // stale and never taken for another command's.
    std::expected<Answer, HRESULT> Command(std::string_view command, std::initializer_list<std::string_view> prefixes,
                                           std::chrono::milliseconds timeout);

    // AT+CMGS=<tpduLength>, then after the "> " prompt (within kPromptTimeout) the PDU and Ctrl-Z.
    // The answer holds the "+CMGS:" line. A prompt that is not followed by the PDU (the send
    // failed or timed out, or a prompt came when no send waited for one) is cancelled with ESC.
    std::expected<Answer, HRESULT> SendPdu(size_t tpduLength, std::string_view hex, std::chrono::milliseconds timeout);

    // Finds the line again: drops what is left of earlier answers (with `flush`, also what the
    // device holds unread), then "AT" until its OK is the last final result and the line stays
    // quiet for kQuiet after it (what commands given up on were still owed is then taken as
    // lost). kNotConnected when no OK comes in
    // kResyncAttempts tries.
    std::expected<void, HRESULT> Resync(bool flush);
    // True while a command was given up on and the line has not been found again.
    bool OutOfStep() const { return stale_; }
    // True once reading or writing the device failed: it is gone, not merely slow.
    bool Gone() const { return gone_; }

    // Reads for up to `wait`, handing unsolicited results to their handlers; returns after the
    // first line. kNotConnected when the device is gone.
    std::expected<void, HRESULT> Poll(std::chrono::milliseconds wait);

    // No wait of the conversation (commands, resynchronising, polls) goes past `limit` while it
    // is set: the deadline of the whole operation in progress.
    void SetLimit(std::optional<Clock::TimePoint> limit) { limit_ = limit; }

    // The descriptor the modem's bytes arrive on.
    int Fd() const { return port_.Fd(); }

    // When a byte last came from the modem, and how many came so far.
    Clock::TimePoint LastHeard() const { return lastHeard_; }
    uint64_t BytesHeard() const { return bytesHeard_; }

    static constexpr std::chrono::milliseconds kQuiet{300};
    static constexpr std::chrono::milliseconds kProbeAnswer{1000};
    static constexpr int kResyncAttempts = 3;
    static constexpr std::chrono::milliseconds kPromptTimeout{5000};
    // A close request ends every wait of the conversation this long after it, the one in progress
    // included (as its time-out would): a modem that answers finishes the command's remaining
    // steps within it, a silent one holds the program no longer.
    static constexpr std::chrono::milliseconds kCloseGrace{800};

private:
    struct Pending {
        std::string_view echo;
        std::initializer_list<std::string_view> prefixes;
        Answer answer;
        bool wantPrompt = false;
        bool gotPrompt = false;
        std::optional<at::Event> final;
    };
    // The finals seen while resynchronising.
    struct Probe {
        int finals = 0;
        bool lastOk = false;
        Clock::TimePoint last{};
    };

    // Reads and dispatches until `done()` or `deadline`; false when the deadline passed.
    std::expected<bool, HRESULT> Run(Clock::TimePoint deadline, const std::function<bool()>& done);
    void Dispatch(at::Event event);
    std::expected<void, HRESULT> Send(std::string_view text, Clock::TimePoint deadline);
    // Hands on what was read before a command and what the device holds now, without waiting:
    // none of it can answer the command about to be sent.
    std::expected<void, HRESULT> Drain();
    // Drain, then Resync when the line is out of step.
    std::expected<void, HRESULT> BeforeCommand();
    // `deadline`, or the limit or the close request's bound when that is sooner.
    Clock::TimePoint Bounded(Clock::TimePoint deadline);
    // After a close request (wait::CloseRequested), when the conversation's waits end at the
    // latest: kCloseGrace after it was first seen here. Nullopt before.
    std::optional<Clock::TimePoint> CloseBy();
    // Leaves the modem's PDU input, should it be in it, without sending anything.
    void Cancel();

    Port port_;
    Clock& clock_;
    const at::UnsolicitedTable& table_;
    at::Parser parser_;
    std::string inbox_;  // bytes read but not yet parsed
    Pending* pending_ = nullptr;
    Probe* probe_ = nullptr;
    bool stale_ = false;     // a command was given up on: resynchronise before the next
    bool gone_ = false;      // the device failed a read or a write
    int owed_ = 0;           // command lines sent whose final result has not come yet
    bool cmgsOpen_ = false;  // an AT+CMGS went out and its final has not come: a prompt may
    std::optional<Clock::TimePoint> limit_;
    // See CloseBy: one for the process, so that a modem opened again after the request (a new
    // conversation) is given no new grace.
    static inline std::optional<Clock::TimePoint> closeBy_;
    Clock::TimePoint lastHeard_{};
    uint64_t bytesHeard_ = 0;
    uint64_t unsolicited_ = 0;  // unsolicited results handed on so far
};

}  // namespace kalvora::sms

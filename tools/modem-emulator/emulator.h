// A GSM modem and its network on a pseudo-terminal (and, with the setting socket=PATH, a Unix
// stream socket too: one client at a time, answers to the link that spoke last). Start() opens the
// pty and serves it on a thread of its own until the Emulator is destroyed; a client opens
// DevicePath() as it would a serial modem (the line is raw from the start; the client's own
// termios settings are harmless).
//
// Commands (V.250, TS 27.007, TS 27.005 PDU mode), each with its test (=?), query (?), set (=) and
// plain forms where they have them: AT, ATE, ATV1, ATQ0, ATZ, AT&F, ATI, AT&C/&D/&K/&W, ATS<n>,
// +CGMI/+GMI, +CGMM/+GMM, +CGMR/+GMR, +CGSN/+GSN, +CIMI, +CMEE, +CSCS, +CPIN, +CFUN, +CRSM, +CSQ, +CREG,
// +CGREG, +COPS, +CBC, +CNUM, +CPBS ("SM", "ON"), +CPBR, +CCLK, +CTZU, +CTZR, +CSMS, +CPMS ("SM",
// "SR"), +CMGF (0 only), +CSCA, +CNMI, +CNMA, +CMGS, +CMGR, +CMGD, +CMGL, +CSMP. Anything else,
// and any line that does not parse, is answered ERROR.
//
// Unsolicited results:
//   +CDS: <length> CR LF <pdu>        status report (report=cds, AT+CNMI ds=1)
//   +CDSI: "SM"|"SR",<index>         status report stored (report=cdsi-sm|cdsi-sr, ds=2)
//   +CMT: ,<length> CR LF <pdu>       a message to the own number coming back (AT+CNMI mt=2|3)
//   +CMTI: "SM",<index>              the same, stored (mt=1; mt=0 stores it silently)
//   +CTZV: <tz>                      NITZ, zone only (AT+CTZR=1), e.g. +CTZV: +04
//   +CTZE: "<tz>",<dst>,"<time>"     NITZ with local time (AT+CTZR=2), e.g.
//                                    +CTZE: "+04",0,"2008/01/03,10:05:07"
// One NITZ report follows each AT+CTZR=1|2 (when nitz=on). AT+CNMI mode 0 keeps the SMS
// indications in the modem until a later AT+CNMI with mode 1|2 (bfr 0 flushes, bfr 1 drops).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "tools/modem-emulator/settings.h"

namespace kalvora::modem {

class Emulator {
public:
    static std::expected<std::unique_ptr<Emulator>, std::string> Start(const Settings& settings);

    const std::string& DevicePath() const { return path_; }
    // The network's (the service centre's) clock now, to the millisecond: what its stamps are
    // the whole seconds of.
    std::chrono::sys_time<std::chrono::milliseconds> NetworkClock() const;
    // True time now: the network's clock without network-offset, what the GNSS receiver's clock is
    // gnss-offset away from.
    std::chrono::sys_time<std::chrono::milliseconds> TrueClock() const;

    // Stops the serving thread and closes the pty.
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

private:
    struct Impl;
    explicit Emulator(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
    std::string path_;
};

}  // namespace kalvora::modem

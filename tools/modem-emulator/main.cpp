// kalvora-modem [key=value ...]: serves an emulated GSM modem on a new pseudo-terminal. The
// first line of stdout is the terminal's path; SIGTERM or SIGINT end it.
#include <pthread.h>

#include <csignal>
#include <cstdio>

#include "tools/modem-emulator/emulator.h"

// Exit status: 0 after help, version or an ending signal, 2 for settings that do not parse, 1 when
// the emulator cannot start. Error texts go to stderr, so a reader of stdout never takes one for
// the terminal's path.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help and version count only as the sole argument. Next to other arguments they go to
    // ParseSettings like any key=value pair.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(
            "usage: kalvora-modem [key=value ...]\n"
            "Serves an emulated GSM modem and its network on a new pseudo-terminal, whose\n"
            "path is the first line of stdout, until SIGTERM, SIGINT or SIGHUP. Settings\n"
            "(described under MODEM EMULATOR in kalvora(1)):\n"
            "  profile=kalvora|sim800|quectel|sim7600|huawei|g24   the modem it stands in for\n"
            "  smsc=NUMBER                 the default service centre (empty: none)\n"
            "  own-number=NUMBER           the own number (empty: none)\n"
            "  network-time=YYYY-MM-DDTHH:MM:SSZ   the network's UTC time at start\n"
            "  network-offset=MS           milliseconds added to the network's clock\n"
            "  tz=QUARTERS                 the network's zone in quarter hours\n"
            "  dst=0|1|2                   hours of daylight saving the reports say tz has\n"
            "  operator=MCCMNC             the operator's numeric code (AT+COPS?)\n"
            "  report=cds|cdsi-sm|cdsi-sr|none   how status reports come\n"
            "  report-delay=MS             from the +CMGS answer to its status report\n"
            "  report-status=N             the TP-Status of every report\n"
            "  report-pdu=HEX              a report sent exactly as given\n"
            "  submit-delay=MS             from a message's PDU to the +CMGS answer\n"
            "  incoming=MS                 a message for the user after the first +CMGS\n"
            "  nitz=on|off                 network time reports after AT+CTZR\n"
            "  nitz-every=SECONDS          one more report every SECONDS while on\n"
            "  power-on-nitz=MS|off        the network's time MS after power-on, unasked\n"
            "  sim=present|absent          absent: no SIM\n"
            "  cclk=network|factory        what AT+CCLK? answers\n"
            "  fail=COMMAND:CODE|COMMAND:ERROR[+...]   commands made to fail\n"
            "  echo=on|off                 command echo at start and after ATZ\n"
            "  hangup-after=COMMAND        after answering it, the modem answers nothing\n"
            "  gnss=off|nofix|fix-after:S  GNSS (quectel, sim7600): off at power-on,\n"
            "                              never a fix, or a fix S seconds after it is on\n"
            "  gnss-offset=MS              the receiver's clock against true time\n"
            "  iccid=DIGITS                the SIM's card number (AT+CRSM, EF ICCID)\n"
            "  socket=PATH                 also serve the modem on this Unix socket\n",
            stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("kalvora-modem %s\n", KALVORA_VERSION);
        return 0;
    }
    // Parsed before anything is started, so a mistyped setting ends the program without a terminal
    // ever having been created.
    auto settings = kalvora::modem::ParseSettings(args);
    if (!settings) {
        std::fprintf(stderr, "kalvora-modem: %s\n", settings.error().c_str());
        return 2;
    }
    // The signals that end the service are taken by sigwait below, on this thread only.
    sigset_t signals;
    // sigwait needs its signals blocked beforehand; unblocked, SIGTERM would end the process by
    // its default action and the emulator would not be torn down.
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    // Must come before Start, because a new thread inherits the mask of the thread that creates
    // it. A signal that arrives during start-up is not lost: it stays pending until sigwait takes
    // it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto emulator = kalvora::modem::Emulator::Start(*settings);
    if (!emulator) {
        std::fprintf(stderr, "kalvora-modem: %s\n", emulator.error().c_str());
        return 1;
    }
    std::printf("%s\n", (*emulator)->DevicePath().c_str());
    // Stdout is usually fully buffered when it is a pipe, so without the flush a parent process
    // waiting for the path would get nothing until the program ends.
    std::fflush(stdout);

    int received = 0;
    // The main thread rests here for the whole service. Which of the three signals came makes no
    // difference to what follows.
    sigwait(&signals, &received);
    // Destroys the emulator while main is still running, ahead of the return and the static
    // destructors that follow it.
    emulator->reset();
    return 0;
}

// kalvora-modem [key=value ...]: serves an emulated GSM modem on a new pseudo-terminal. The
// first line of stdout is the terminal's path; SIGTERM or SIGINT end it.
#include <pthread.h>

#include <csignal>
#include <cstdio>

#include "tools/modem-emulator/emulator.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(
            "usage: kalvora-modem [key=value ...]\n"
            "Serves an emulated GSM modem and its network on a new pseudo-terminal, whose path is the\n"
            "first line of stdout, until SIGTERM, SIGINT or SIGHUP. The settings (smsc, own-number,\n"
            "network-time, tz, dst, operator, report, report-delay, report-status, report-pdu, nitz,\n"
            "nitz-every, power-on-nitz, sim, cclk, fail, echo, hangup-after) are described under MODEM\n"
            "EMULATOR in kalvora(1).\n",
            stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("kalvora-modem %s\n", KALVORA_VERSION);
        return 0;
    }
    auto settings = kalvora::modem::ParseSettings(args);
    if (!settings) {
        std::fprintf(stderr, "kalvora-modem: %s\n", settings.error().c_str());
        return 2;
    }
    // The signals that end the service are taken by sigwait below, on this thread only.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto emulator = kalvora::modem::Emulator::Start(*settings);
    if (!emulator) {
        std::fprintf(stderr, "kalvora-modem: %s\n", emulator.error().c_str());
        return 1;
    }
    std::printf("%s\n", (*emulator)->DevicePath().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    emulator->reset();
    return 0;
}

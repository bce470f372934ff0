#!/bin/sh
# The date-sensitive tests 14 years ahead: the date moved by libfaketime (faketime) and the time
# floor moved with it ($KALVORA_CLOCK_EPOCH names a file dated there). A test that writes a date
# the floor will one day pass, instead of taking one from tests/support/plausible_time.h, fails
# here today. File times are left unfaked (NO_FAKE_STAT), so the epoch file is dated ahead itself.
# Usage: tools/future-test.sh [BUILD_DIR]   (default build)
set -eu
build=${1:-build}
days=$((14 * 365 + 3))
epoch=$(mktemp)
trap 'rm -f "$epoch"' EXIT
touch -d "@$(($(date +%s) + days * 86400))" "$epoch"
# The driver and the estimator, the whole program over the emulator, ModemManager and timedated,
# the terminal's clock notice, the hardening runs.
tests='^(ScriptFixture|Times/|Profiles/|ModemEmulator\.|PeerFixture|NetworkTimeTest|Cases/ClockEpoch|SmsProgram|Modems/SmsProfiles|Rows/SmsExchange|Results\.|Terminals/HostNotices|Timedated|MmProgram|Clocks/MmNoSms|CloseSignals)'
NO_FAKE_STAT=1 KALVORA_CLOCK_EPOCH="$epoch" timeout 600 faketime -f "+$((days + 1))d" \
    ctest --test-dir "$build" --output-on-failure --timeout 120 -j "${JOBS:-$(nproc)}" -R "$tests"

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
# None of them may set the Linux clock: a test that reads the faked time and sets the clock
# (or puts it "back") would move this machine's clock 14 years. The boot clock, which nothing
# fakes or sets, checks that it did not, and puts it right if it did.
boot() { cut -d' ' -f1 /proc/uptime | cut -d. -f1; }
real0=$(date +%s)
boot0=$(boot)
status=0
NO_FAKE_STAT=1 KALVORA_CLOCK_EPOCH="$epoch" timeout 600 faketime -f "+$((days + 1))d" \
    ctest --test-dir "$build" --output-on-failure --timeout 120 -j "${JOBS:-$(nproc)}" -R "$tests" || status=$?
expected=$((real0 + $(boot) - boot0))
drift=$(($(date +%s) - expected))
if [ "$drift" -gt 5 ] || [ "$drift" -lt -5 ]; then
    echo "future-test: a test moved this machine's clock by $drift s; putting it back" >&2
    date -u -s "@$expected" >/dev/null || true
    exit 1
fi
exit "$status"

#!/bin/sh
# Soak of `kalvora --serve --clock chrony` beside one good NTP server: does chronyd, with the
# README's `refclock SOCK` line, stay synchronised to the NTP server for the whole run, and how
# does it rate the network-time source (state, offset, standard deviation, samples)? A
# "Can't synchronise: no majority" in chronyd's log means the refclock's error bound is too
# tight for what the whole-second network readings carry.
#
#   sudo bench/clock/chrony_soak.sh [SECONDS [NITZ_EVERY [OUT]]]     # default 1800 60
#
# Set-up, all on this machine and removed at the end (also on ^C or SIGTERM):
#   - two network namespaces joined by a veth pair (192.168.254.1 server, .2 client);
#   - in "server": chronyd serving its local clock (`local stratum 1`, `allow`);
#   - in "client": the measured chronyd (`server 192.168.254.1 iburst minpoll 4 maxpoll 4` and
#     the README's refclock line with a scratch socket) and `kalvora --serve` with the emulator
#     (network time = this machine's clock, one network time report every NITZ_EVERY s; 0: none,
#     only --serve's own asking, a random fraction of a second late each minute).
# Both chronyds run with -x: they never adjust this machine's clock nor the kernel's time status.
# Every minute `chronyc -n sources`, `sourcestats` and `tracking` go to OUT/minutes.log; the end
# prints a summary (also OUT/summary.txt). OUT (default: a new folder under /tmp) is kept.
# chronyd is Debian's, unpacked by tools/fetch-chrony.sh into the build folder
# ($KALVORA_BUILD_DIR, default build/), never installed.
set -eu

duration=${1:-1800}
nitz_every=${2:-60}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${KALVORA_BUILD_DIR:-$here/build}
out=${3:-$(mktemp -d /tmp/chrony-soak.XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)

[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (network namespaces, chronyd)" >&2; exit 2; }
case $duration$nitz_every in *[!0-9]*) echo "usage: $0 [SECONDS [NITZ_EVERY [OUT]]]" >&2; exit 2 ;; esac
[ -x "$build/kalvora" ] || { echo "$0: no $build/kalvora (build it first)" >&2; exit 2; }
sh "$here/tools/fetch-chrony.sh" "$build/chrony"
chronyd=$build/chrony/usr/sbin/chronyd
chronyc=$build/chrony/usr/bin/chronyc

# The README's line, its socket replaced by this run's.
options=$(sed -n 's|^ *refclock SOCK /run/chrony.kalvora.sock refid GSM ||p' "$here/README.md" | head -n 1)
[ -n "$options" ] || { echo "$0: no 'refclock SOCK /run/chrony.kalvora.sock refid GSM' line in README.md" >&2; exit 2; }

tag=kalvora-soak-$$
server_ns=$tag-server
client_ns=$tag-client
veth_server=kso$$s
veth_client=kso$$c
run=$(mktemp -d /tmp/chrony-soak-run.XXXXXX)
pids=""

cleanup() {
    trap - EXIT INT TERM
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do
        i=0
        while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
        kill -KILL "$pid" 2>/dev/null || true
    done
    ip netns del "$server_ns" 2>/dev/null || true
    ip netns del "$client_ns" 2>/dev/null || true
    rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Namespaces of an earlier run that died without cleaning up (its process is gone).
for ns in $(ip netns list 2>/dev/null | sed -n 's/^\(kalvora-soak-[0-9]*-\(server\|client\)\).*/\1/p'); do
    pid=${ns#kalvora-soak-}
    pid=${pid%%-*}
    kill -0 "$pid" 2>/dev/null || ip netns del "$ns" 2>/dev/null || true
done

ip netns add "$server_ns"
ip netns add "$client_ns"
ip link add "$veth_server" netns "$server_ns" type veth peer name "$veth_client" netns "$client_ns"
ip -n "$server_ns" addr add 192.168.254.1/24 dev "$veth_server"
ip -n "$client_ns" addr add 192.168.254.2/24 dev "$veth_client"
for ns in "$server_ns" "$client_ns"; do ip -n "$ns" link set lo up; done
ip -n "$server_ns" link set "$veth_server" up
ip -n "$client_ns" link set "$veth_client" up

# chronyd wants its command socket's folder closed to others.
for who in server client; do
    mkdir -p "$run/$who/cmd"
    chmod 0700 "$run/$who/cmd"
done
mkdir -p "$out/log"

cat >"$run/server/chrony.conf" <<CONF
local stratum 1
allow 192.168.254.0/24
cmdport 0
bindcmdaddress $run/server/cmd/chronyd.sock
pidfile $run/server/chronyd.pid
driftfile $run/server/drift
CONF
cat >"$run/client/chrony.conf" <<CONF
server 192.168.254.1 iburst minpoll 4 maxpoll 4
refclock SOCK $run/refclock.sock refid GSM $options
port 0
cmdport 0
bindcmdaddress $run/client/cmd/chronyd.sock
pidfile $run/client/chronyd.pid
driftfile $run/client/drift
logdir $out/log
log measurements statistics tracking refclocks
CONF
cp "$run/client/chrony.conf" "$out/client-chrony.conf"
cp "$run/server/chrony.conf" "$out/server-chrony.conf"

# Starts chronyd (-x: never adjusts the clock; -d: foreground, messages to LOG) in namespace NS.
start_chronyd() { # NS WHO
    ip netns exec "$1" "$chronyd" -x -d -u root -f "$run/$2/chrony.conf" >"$out/chronyd-$2.log" 2>&1 &
    pids="$pids $!"
    i=0
    until grep -q "Disabled control of system clock" "$out/chronyd-$2.log" 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt 100 ] || { echo "$0: chronyd ($2) did not start with -x:" >&2; cat "$out/chronyd-$2.log" >&2; exit 1; }
        sleep 0.1
    done
}
chronyc_client() { timeout 10 "$chronyc" -n -h "$run/client/cmd/chronyd.sock" "$@" 2>&1 || true; }

start_chronyd "$server_ns" server
start_chronyd "$client_ns" client

modem=emulator:network-offset=0
[ "$nitz_every" -eq 0 ] || modem=$modem,nitz-every=$nitz_every
mkdir -p "$run/kalvora/run" "$run/kalvora/config" "$run/kalvora/state"
chmod 0700 "$run/kalvora/run"
set -- "$build/kalvora" --serve --modem "$modem" --clock "chrony:$run/refclock.sock" --trace "$out/kalvora.trace"
echo "$*" >"$out/command"
ip netns exec "$client_ns" env XDG_RUNTIME_DIR="$run/kalvora/run" XDG_CONFIG_HOME="$run/kalvora/config" \
    XDG_STATE_HOME="$run/kalvora/state" "$@" >"$out/kalvora.log" 2>&1 &
pids="$pids $!"
kalvora_pid=$!

echo "chrony soak: ${duration} s, nitz-every=$nitz_every, refclock options: $options, load: $(cut -d' ' -f1-3 /proc/loadavg), output: $out"
start=$(date +%s)
end=$((start + duration))
minute=0
while :; do
    now=$(date +%s)
    [ "$now" -lt "$end" ] || break
    next=$((start + minute * 60))
    [ "$next" -le "$end" ] || next=$end
    [ "$now" -ge "$next" ] || sleep $((next - now))
    for pid in $pids; do
        kill -0 "$pid" 2>/dev/null && continue
        echo "$0: a process of the run ended early (kalvora --serve: $kalvora_pid); logs in $out" >&2
        exit 1
    done
    {
        echo "=== minute $minute $(date -u +%FT%TZ) load $(cut -d' ' -f1-3 /proc/loadavg)"
        chronyc_client sources
        chronyc_client sourcestats
        chronyc_client tracking
    } >>"$out/minutes.log"
    minute=$((minute + 1))
done
{
    echo "=== end $(date -u +%FT%TZ) load $(cut -d' ' -f1-3 /proc/loadavg)"
    chronyc_client sources
    chronyc_client sourcestats
    chronyc_client tracking
} >>"$out/minutes.log"

# Summary. The sources' lines are per minute: its state column (^* ^+ ^- #* #+ #- #x #? ...).
{
    echo "duration ${duration} s, nitz-every=$nitz_every, refclock SOCK ... refid GSM $options"
    echo "kalvora: $*"
    echo "minutes logged: $(grep -c '^=== ' "$out/minutes.log")"
    echo "NTP server's state per minute (count state):"
    grep '^\^. 192.168.254.1 ' "$out/minutes.log" | cut -c1-2 | sort | uniq -c
    echo "GSM refclock's state per minute (count state):"
    grep '^#. GSM ' "$out/minutes.log" | cut -c1-2 | sort | uniq -c
    echo "tracking reference per minute (count reference):"
    grep '^Reference ID' "$out/minutes.log" | sort | uniq -c
    echo "last sources / sourcestats / tracking:"
    sed -n '/^=== end/,$p' "$out/minutes.log" | sed 1d
    echo "chronyd (client) 'no majority' lines: $(grep -c 'no majority' "$out/chronyd-client.log" || true)"
    echo "chronyd (client) 'Can't synchronise' lines: $(grep -c "Can't synchronise" "$out/chronyd-client.log" || true)"
    echo "chronyd (client) selection messages:"
    grep -E 'Selected source|synchronise|majority|unreachable|falseticker' "$out/chronyd-client.log" | sed 's/^/  /' || true
    echo "samples kalvora fed: $(grep -c 'clock: chrony fed offset' "$out/kalvora.trace" || true)"
    # What kalvora handed over, by source: the sample's offset (the network's time minus this
    # machine's clock, which is also the NTP server's): whole seconds cut at the phase of arrival.
    awk '/clock: chrony fed offset/ { v = $5 }
         /^notice chrony fed: / && v != "" { k = $0; sub(/.*, from /, "", k); sub(/ heard now.*/, "", k)
             n[k]++; s[k] += v; q[k] += v * v; if (!(k in lo) || v < lo[k]) lo[k] = v; if (!(k in hi) || v > hi[k]) hi[k] = v; v = "" }
         END { for (k in n) { m = s[k] / n[k]; printf "fed, %s: %d samples, offset mean %+.3f s, sd %.3f s, min %+.3f s, max %+.3f s\n", k, n[k], m, sqrt(q[k] / n[k] - m * m), lo[k], hi[k] } }' \
        "$out/kalvora.trace"
    # chronyd's refclocks.log: one line per sample taken (DP: its place in the filter), and one
    # per poll with the filter's output (DP "-"), which goes on to the source's statistics.
    if [ -f "$out/log/refclocks.log" ]; then
        awk '$3 == "GSM" { if ($4 == "-") { k = "filter outputs (cooked offset)"; v = $8 } else { k = "samples taken (raw offset)"; v = $7 }
                           n[k]++; s[k] += v; q[k] += v * v; if (!(k in lo) || v < lo[k]) lo[k] = v; if (!(k in hi) || v > hi[k]) hi[k] = v }
             END { for (k in n) { m = s[k] / n[k]; printf "chronyd refclocks.log, %s: %d, offset mean %+.3f s, sd %.3f s, min %+.3f s, max %+.3f s\n", k, n[k], m, sqrt(q[k] / n[k] - m * m), lo[k], hi[k] } }' \
            "$out/log/refclocks.log"
    fi
} >"$out/summary.txt"
cat "$out/summary.txt"

#!/bin/sh
# Instructions of a scripted 99-echo ping: the ping dialog run 33 times (3 echoes each) by a
# headless script, in a namespace beside a peer, counted by callgrind. Peers in the same run:
#   - the ICMP work plus the log appends: IcmpSendEcho, LogPrintfA and LogPrintfW, inclusive;
#   - a run of the same program with an empty script (start-up and exit), measured the same way.
# Prints the run's total, both peers and the ratios total / work and (total - start-up) / work.
# Root only (network namespaces); needs valgrind. Usage: bench/net/ping_instructions.sh [BUILD_DIR]
set -eu

build=${1:-${KALVORA_BUILD_DIR:-$(dirname "$0")/../../build}}
exe=$build/kalvora
[ -x "$exe" ] || { echo "no program at $exe" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root for network namespaces; nothing measured" >&2; exit 0; }
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }

a=kalvora-pi-$$-a
b=kalvora-pi-$$-b
dir=$(mktemp -d)
cleanup() {
    ip netns delete "$a" 2>/dev/null || true
    ip netns delete "$b" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

ip netns add "$a"
ip netns add "$b"
ip link add pia netns "$a" type veth peer name pib netns "$b"
ip -n "$a" addr add 10.77.0.1/24 dev pia
ip -n "$b" addr add 10.77.0.2/24 dev pib
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" link set pia up
ip -n "$b" link set pib up

: >"$dir/empty.script"
i=0
while [ $i -lt 33 ]; do
    printf 'command 40013\nkey DOWN\ntype 10.77.0.2\nkey DOWN\ntype 64\nkey F1\n' >>"$dir/ping.script"
    i=$((i + 1))
done

# Counts one run: callgrind's profile of the program run headless with the script.
count() {
    mkdir -p "$dir/$1/run" "$dir/$1/config" "$dir/$1/state"
    chmod 700 "$dir/$1/run"
    ip netns exec "$a" env XDG_RUNTIME_DIR="$dir/$1/run" XDG_CONFIG_HOME="$dir/$1/config" \
        XDG_STATE_HOME="$dir/$1/state" valgrind --tool=callgrind --callgrind-out-file="$dir/$1.out" \
        "$exe" --ui headless --script "$dir/$1.script" >"$dir/$1.log" 2>"$dir/$1.vg"
}
count empty
count ping
replies=$(grep -c '^Reply from 10.77.0.2' "$dir/ping.log" || true)
[ "$replies" = 99 ] || { echo "expected 99 replies, got $replies" >&2; exit 1; }

# Inclusive count of the first function whose annotated name matches $2 in profile $1.
inclusive() {
    callgrind_annotate --inclusive=yes "$1" 2>/dev/null | grep -m1 -E "$2" | awk '{gsub(",", "", $1); print $1}'
}
total=$(inclusive "$dir/ping.out" 'PROGRAM TOTALS')
start=$(inclusive "$dir/empty.out" 'PROGRAM TOTALS')
icmp=$(inclusive "$dir/ping.out" 'backend\.cpp:IcmpSendEcho\(')
narrow=$(inclusive "$dir/ping.out" 'log\.cpp:LogPrintfA\(')
wide=$(inclusive "$dir/ping.out" 'log\.cpp:LogPrintfW\(' || true)
work=$((icmp + narrow + ${wide:-0}))
echo "run total:            $total instructions (99 echoes)"
echo "start-up and exit:    $start (empty script)"
echo "ICMP work:            $icmp (IcmpSendEcho)"
echo "log appends:          $((narrow + ${wide:-0})) (LogPrintfA, LogPrintfW)"
awk -v t="$total" -v s="$start" -v w="$work" 'BEGIN {
    printf "total / work:         %.2fx\n", t / w
    printf "(total - start) / work: %.2fx\n", (t - s) / w
}'

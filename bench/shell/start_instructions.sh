#!/bin/sh
# Instructions of a headless start to exit (an empty script), counted by callgrind, against a peer
# measured in the same run: a C++ hello linked with libstdc++ and ncurses only, which writes one
# line and exits. Prints both counts and their ratio.
# Needs valgrind and a C++ compiler. Usage: bench/shell/start_instructions.sh [BUILD_DIR]
set -eu

build=${1:-${KALVORA_BUILD_DIR:-$(dirname "$0")/../../build}}
exe=$build/kalvora
[ -x "$exe" ] || { echo "no program at $exe" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM
mkdir -p "$dir/run" "$dir/config" "$dir/state"
chmod 700 "$dir/run"
: >"$dir/empty.script"
# --no-as-needed: the peer loads ncurses as the program does, though it calls little of it.
printf '#include <curses.h>\n#include <iostream>\nint main() { std::cout << "hello\\n"; return curses_version() == nullptr; }\n' |
    ${CXX:-c++} -O2 -x c++ - -o "$dir/hello" -Wl,--no-as-needed -lncursesw

# Instructions of one run of "$@" under callgrind.
count() {
    env XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" \
        valgrind --tool=callgrind --callgrind-out-file="$dir/out" "$@" >/dev/null 2>"$dir/vg" </dev/null
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$dir/vg"
}
start=$(count "$exe" --ui headless --script "$dir/empty.script")
hello=$(count "$dir/hello")
echo "headless start to exit: $start instructions (empty script)"
echo "C++ hello with ncurses: $hello"
awk -v s="$start" -v h="$hello" 'BEGIN { printf "start / hello:          %.3fx\n", s / h }'

#!/bin/sh
# Installs the Debian packages that are missing: those of tools/debian-packages.txt (building and
# running), and with --test also those of tools/debian-packages-test.txt (tests, sanitizer and
# fuzz builds, format check). As root directly, else through sudo, else prints the one apt-get
# line to run.
set -eu
here=$(dirname "$0")
lists="$here/debian-packages.txt"
[ "${1:-}" = --test ] && lists="$lists $here/debian-packages-test.txt"
missing=""
for p in $(cat $lists | grep -v '^#'); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "kalvora: installing missing packages:$missing"
if [ "$(id -u)" = 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
  echo "kalvora: run as root: apt-get install$missing" >&2
  exit 1
fi

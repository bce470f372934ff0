#!/bin/sh
# Unpacks Debian's prometheus into DEST (DEST/usr/bin/promtool) for the metrics file's test,
# without installing it: an installed prometheus starts a server. Only `promtool check metrics`
# is run from it.
#
#   tools/fetch-promtool.sh build/prometheus
#
# Needs apt-get with the package archives reachable (apt-get update done). Safe to run by several
# tests at once: one downloads, the others wait for it.
set -eu

[ $# -eq 1 ] || { echo "usage: $0 DEST" >&2; exit 2; }
dest=$1

ready() { [ -x "$dest/usr/bin/promtool" ]; }
ready && exit 0

mkdir -p "$dest"
exec 9>"$dest/.lock"
flock 9
ready && exit 0

work=$(mktemp -d "$dest/.download.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt-get download writes the .deb into the current folder and installs nothing.
(cd "$work" && apt-get download -qq -o APT::Sandbox::User=root prometheus)
deb=$(ls "$work"/prometheus_*.deb)
dpkg-deb -x "$deb" "$work/root"
rm -rf "$dest/usr"
mv "$work/root/usr" "$dest/usr"
ready

#!/bin/sh
# Unpacks Debian's chrony into DEST (DEST/usr/sbin/chronyd, DEST/usr/bin/chronyc) for the clock
# tests, without installing it: an installed chrony starts a daemon that disciplines this
# machine's clock. The tests run chronyd from DEST with -x, which never adjusts the clock.
#
#   tools/fetch-chrony.sh build/chrony
#
# Needs apt-get with the package archives reachable (apt-get update done). Safe to run by several
# tests at once: one downloads, the others wait for it.
set -eu

[ $# -eq 1 ] || { echo "usage: $0 DEST" >&2; exit 2; }
dest=$1

ready() { [ -x "$dest/usr/sbin/chronyd" ] && [ -x "$dest/usr/bin/chronyc" ]; }
ready && exit 0

mkdir -p "$dest"
exec 9>"$dest/.lock"
flock 9
ready && exit 0

work=$(mktemp -d "$dest/.download.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt-get download writes the .deb into the current folder and installs nothing.
(cd "$work" && apt-get download -qq -o APT::Sandbox::User=root chrony)
deb=$(ls "$work"/chrony_*.deb)
dpkg-deb -x "$deb" "$work/root"
rm -rf "$dest/usr"
mv "$work/root/usr" "$dest/usr"
ready

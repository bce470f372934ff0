#!/bin/sh
# Unpacks a Debian package into DEST without installing it, for a test that runs one of its
# programs from there (a package whose install would start a daemon on this machine), and checks
# that the named files are there and executable.
#
#   tools/unpack-deb.sh PACKAGE DEST FILE...      e.g. chrony build/chrony usr/sbin/chronyd
#
# Needs apt-get with the package archives reachable (apt-get update done). Safe to run by several
# tests at once: one downloads, the others wait for it.
set -eu

[ $# -ge 3 ] || { echo "usage: $0 PACKAGE DEST FILE..." >&2; exit 2; }
package=$1
dest=$2
shift 2

ready() {
  for f in "$@"; do [ -x "$dest/$f" ] || return 1; done
}
ready "$@" && exit 0

mkdir -p "$dest"
exec 9>"$dest/.lock"
flock 9
ready "$@" && exit 0

work=$(mktemp -d "$dest/.download.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt-get download writes the .deb into the current folder and installs nothing.
(cd "$work" && apt-get download -qq -o APT::Sandbox::User=root "$package")
deb=$(ls "$work"/"${package}"_*.deb)
dpkg-deb -x "$deb" "$work/root"
rm -rf "$dest/usr"
mv "$work/root/usr" "$dest/usr"
ready "$@"

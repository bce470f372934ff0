#!/bin/sh
# Unpacks Debian's chrony into DEST (DEST/usr/sbin/chronyd, DEST/usr/bin/chronyc) for the clock
# tests, without installing it: an installed chrony starts a daemon that disciplines this
# machine's clock. The tests run chronyd from DEST with -x, which never adjusts the clock.
#
#   tools/fetch-chrony.sh build/chrony
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DEST" >&2; exit 2; }
exec sh "$(dirname "$0")/unpack-deb.sh" chrony "$1" usr/sbin/chronyd usr/bin/chronyc

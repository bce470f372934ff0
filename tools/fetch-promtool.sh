#!/bin/sh
# Unpacks Debian's prometheus into DEST (DEST/usr/bin/promtool) for the metrics file's test,
# without installing it: an installed prometheus starts a server. Only `promtool check metrics`
# is run from it.
#
#   tools/fetch-promtool.sh build/prometheus
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DEST" >&2; exit 2; }
exec sh "$(dirname "$0")/unpack-deb.sh" prometheus "$1" usr/bin/promtool

#!/bin/sh
# The house format (.clang-format at the top of the tree) over every C++ file of the sources,
# tests, benchmarks and fuzz targets, with Debian's clang-format.
#   tools/format.sh          rewrites every file that differs
#   tools/format.sh --check  rewrites nothing; lists each file that differs, exits 1 if any does
set -eu
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
command -v "$CLANG_FORMAT" >/dev/null 2>&1 || {
  echo "format: $CLANG_FORMAT not found (Debian package clang-format; make deps installs it)" >&2
  exit 2
}
files=$(git ls-files -- 'host/*.cpp' 'host/*.h' 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' \
  'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
case "${1:-}" in
--check)
  differ=$(mktemp)
  trap 'rm -f "$differ"' EXIT
  for f in $files; do
    "$CLANG_FORMAT" --style=file "$f" | cmp -s - "$f" || echo "$f" >>"$differ"
  done
  if [ -s "$differ" ]; then
    echo "format: these files differ from the house format (make format rewrites them):" >&2
    cat "$differ"
    exit 1
  fi
  echo "format: every file is in the house format"
  ;;
"")
  # shellcheck disable=SC2086 # one word per file: the tracked names hold no blanks
  "$CLANG_FORMAT" --style=file -i $files
  ;;
*)
  echo "usage: tools/format.sh [--check]" >&2
  exit 2
  ;;
esac

#!/usr/bin/env bash
# Installs what is missing, builds Quorvant and starts it at its prompt on a
# cleared screen, saying what it does until then (the build's output goes to
# build/logs/build.log, shown when the build fails).
# `scripts/start.sh demo` starts it against a simulated slave instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# Quorvant refuses a window smaller than 80x25; say so before installing and
# building rather than after.
if [ -t 1 ] && [ "${TERM:-dumb}" != dumb ]; then
  size=$(stty size 2>/dev/null < /dev/tty || true)
  rows=${size% *} cols=${size#* }
  if [ -n "$size" ] && { [ "$cols" -lt 80 ] || [ "$rows" -lt 25 ]; }; then
    echo "This window is ${cols}x${rows}; Quorvant needs at least 80x25." >&2
    echo "Enlarge the window (or make its font smaller) and run scripts/start.sh again." >&2
    exit 1
  fi
fi
echo "Checking the Debian packages that Quorvant needs ..."
bash scripts/install-deps.sh
bash scripts/build.sh build
if [ -t 1 ] && [ "${TERM:-dumb}" != dumb ]; then
  printf '\033[H\033[2J'
fi
if [ "${1:-}" = demo ] && [ -x scripts/demo.sh ]; then
  exec bash scripts/demo.sh
fi
exec ./build/quorvant "$@"

#!/usr/bin/env bash
# A hardware-free try-out: a virtual serial line with a Quorvant slave on one
# end and Quorvant at its prompt on the other, connection con0 already set.
# Started by `bash scripts/start.sh demo` (which installs and builds first).
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${QUORVANT_DEMO_BIN:-$PWD/build/quorvant}
[ -x "$binary" ] || bash scripts/build.sh build
exec /usr/bin/python3 scripts/demo/demo.py "$binary"

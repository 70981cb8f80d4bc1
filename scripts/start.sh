#!/usr/bin/env bash
# Installs what is missing, builds Quorvant and starts it at its prompt.
# `scripts/start.sh demo` starts it against a simulated slave instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build >/dev/null
if [ "${1:-}" = demo ] && [ -x scripts/demo.sh ]; then
  exec bash scripts/demo.sh
fi
exec ./build/quorvant "$@"

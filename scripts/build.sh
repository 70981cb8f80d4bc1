#!/usr/bin/env bash
# Configures and builds into the folder given (default: build); extra
# arguments go to cmake. Says what it builds in one line; the compiler's
# output goes to FOLDER/logs/build.log, shown whole when the build fails and
# its warnings shown when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
mkdir -p "$dir/logs"
log=$dir/logs/build.log
printf 'Building %s (output in %s) ... ' "$dir" "$log"
start=$SECONDS
if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
       cmake --build "$dir" -j"$(nproc)"; } >"$log" 2>&1; then
  echo "failed:"
  cat "$log" >&2
  echo "The build of $dir failed; its output is in $log." >&2
  exit 1
fi
warnings=$(grep -c 'warning:' "$log" || true)
echo "done in $((SECONDS - start)) s, $warnings compiler warnings."
grep 'warning:' "$log" || true

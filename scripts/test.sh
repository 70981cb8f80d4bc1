#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the unit tests, the
# end-to-end tests of the binary, the same again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a bounded run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

status=0
run() {
  echo "== $*"
  "$@" || status=1
}

bash scripts/build.sh build
run ctest --test-dir build --output-on-failure -j"$(nproc)"
run env QUORVANT_BIN="$PWD/build/quorvant" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests

bash scripts/build.sh build-asan -DQUORVANT_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
run env QUORVANT_BIN="$PWD/build-asan/quorvant" QUORVANT_SANITIZED=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests

bash scripts/build.sh build-fuzz -DQUORVANT_FUZZ=ON -DQUORVANT_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++
for f in build-fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  corpus=$(mktemp -d)
  run "$f" -max_total_time="${FUZZ_SECONDS:-30}" -timeout=10 -rss_limit_mb=2048 "$corpus"
  rm -rf "$corpus"
done

if [ "$status" -eq 0 ]; then echo "All test stages passed."; else echo "Some test stage failed."; fi
exit "$status"

#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the unit tests, the
# end-to-end tests of the binary, the same again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a bounded run of each fuzz target.
# Each stage prints a line or two and its whole output goes to a log in its
# build folder (FOLDER/logs/); a failed build or test is shown in full, a fuzz
# finding by the end of its log and the input it saved. A summary of every
# stage closes the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

status=0
summary=()
# One line of the closing summary; a failed stage fails the run.
record() { # OK|FAILED TEXT
  [ "$1" = ok ] || status=1
  summary+=("$(printf '%-7s %s' "$1" "$2")")
}

# The unit tests of one build: the passing ones only in the log.
unit_tests() { # BUILD-FOLDER
  local log=$1/logs/unit.log result=ok
  echo "== unit tests of $1 (output in $log)"
  ctest --test-dir "$1" --output-on-failure -j"$(nproc)" >"$log" 2>&1 || result=FAILED
  if [ "$result" = ok ]; then
    grep -E '^[0-9]+% tests passed|^Total Test time' "$log" || true
  else
    grep -vE '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log" || true
  fi
  record "$result" "unit tests of $1: $(grep -E '^[0-9]+% tests passed' "$log" || echo 'no summary')"
}

# The end-to-end tests against one binary; pytest's own output is short.
e2e_tests() { # BINARY [VARIABLE=VALUE...]
  local bin=$1 log result=ok
  shift
  log=$(dirname "$bin")/logs/e2e.log
  echo "== end-to-end tests of $bin"
  env QUORVANT_BIN="$PWD/$bin" "$@" /usr/bin/python3 -u -m pytest -q -p no:cacheprovider tests \
    2>&1 | tee "$log" || result=FAILED
  record "$result" "end-to-end tests of $bin: $(tail -n 1 "$log")"
}

# One bounded run of a fuzz target: one line, libFuzzer's output in a log; on
# a finding the end of that log and the saved input.
fuzz() { # TARGET
  local target=$1 name=${1##*/} start=$SECONDS result=ok runs
  local log=build-fuzz/logs/$name.log corpus=build-fuzz/corpus/$name
  local artifacts=$PWD/build-fuzz/artifacts/$name/
  rm -rf "$corpus"
  mkdir -p "$corpus" "$artifacts" build-fuzz/logs
  # A copy of the seeds kept in the repository: the run adds to the copy.
  if [ -d "tests/fuzz_seeds/$name" ]; then cp -R "tests/fuzz_seeds/$name/." "$corpus/"; fi
  "$target" -max_total_time="${FUZZ_SECONDS:-30}" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts" "$corpus" >"$log" 2>&1 || result=FAILED
  runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log")
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#' || true)
  local line
  line=$(printf '%-18s %10s runs %4d s' "$name" "${runs:-0}" "$((SECONDS - start))")
  if [ "$result" = ok ]; then
    echo "$line  no finding"
    record ok "fuzz $line"
    return
  fi
  local input
  input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
  echo "$line  FINDING; the end of $log:"
  # AddressSanitizer's map of the memory around a bad access is left out.
  sed '/^Shadow bytes around/,/==ABORTING$/d' "$log" | tail -n 40
  if [ -n "$input" ]; then
    echo "The input is saved as $input; to run it again: $target $input"
  fi
  record FAILED "fuzz $line  finding saved as ${input:-(none; see $log)}"
}

bash scripts/build.sh build
unit_tests build
e2e_tests build/quorvant

# The benchmarks are built here too, so that a change that breaks them shows.
bash scripts/build.sh build-asan -DQUORVANT_SANITIZE=ON -DQUORVANT_BENCHMARKS=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
unit_tests build-asan
e2e_tests build-asan/quorvant QUORVANT_SANITIZED=1

bash scripts/build.sh build-fuzz -DQUORVANT_FUZZ=ON -DQUORVANT_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
echo "== fuzz targets, ${FUZZ_SECONDS:-30} s each (output in build-fuzz/logs/)"
for f in build-fuzz/*_fuzz; do
  if [ -x "$f" ]; then fuzz "$f"; fi
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
if [ "$status" -eq 0 ]; then echo "All test stages passed."; else echo "Some test stage failed."; fi
exit "$status"

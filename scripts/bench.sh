#!/usr/bin/env bash
# Builds the benchmarks and prints their figures: Dispatch and calculator
# throughput, file formats, start-up, script speed against bash and tclsh,
# Modbus exchange timing, the internal slave, Modbus TCP beside libmodbus
# and pymodbus, Modbus/TCP Security beside plain TCP, and fast timing
# beside third-party peers. Nothing is asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build-bench -DQUORVANT_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
bin=$PWD/build-bench/quorvant
for b in build-bench/*_bench; do
  echo "== $b"
  "$b" --benchmark_min_time=0.2
done
for s in bench/startup.py bench/script_speed.py bench/modbus_exchange.py bench/slave_bench.py \
    bench/tcp_bench.py bench/tls_bench.py bench/fast_timing.py; do
  echo "== $s"
  /usr/bin/python3 "$s" "$bin"
done

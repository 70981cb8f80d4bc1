#!/usr/bin/env bash
# Builds the benchmarks and prints their figures: Dispatch and calculator
# throughput, file formats, start-up, script speed against bash and tclsh,
# Modbus exchange timing, the internal slave, Modbus TCP beside libmodbus
# and pymodbus, one read's time beside a libmodbus loop (TCP and fast RTU,
# with system calls and allocations per exchange), the points per second of mbsrv beside the libmodbus server,
# Modbus/TCP Security beside plain TCP, poll's schedule beside a libmodbus
# polling loop, fast timing beside third-party peers, a register map read in
# merged requests beside one request a point and a libmodbus loop, MQTT
# publishing beside a libmosquitto loop, 100 simulated TCP devices (mbsrv
# con0 sim ports 100) under a collector's load beside a libmodbus server a
# thread a port, collect of those 100 devices beside a libmodbus collector a
# thread a device, and the outputs of a poll (MQTT JSON, InfluxDB, a scraped
# endpoint, JSON lines) beside a C loop with libmosquitto and libcurl. Each
# figure is printed beside its
# peer's from the same run. The TCP and poll benchmarks pin servers to CPU 2
# and clients to CPU 3 with taskset (they say so in their output). Nothing is
# asserted.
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
    bench/tcp_bench.py bench/exchange_gaps.py bench/points_bench.py bench/tls_bench.py bench/poll_schedule.py \
    bench/fast_timing.py bench/map_bench.py bench/mqtt_bench.py bench/sim_bench.py \
    bench/site_bench.py bench/outputs_bench.py; do
  echo "== $s"
  /usr/bin/python3 "$s" "$bin"
done

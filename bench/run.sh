#!/bin/sh
# Builds the benchmarks (Release) and prints the report: ratios to rpcgen,
# build time, library size, exported symbols and load time.
#   bench/run.sh [MIN_TIME_SECONDS]     (per repetition; 9 repetitions)
set -eu
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZRSMSG_BENCH=ON \
      -DZRSMSG_TESTS=ON -DZRSMSG_EXAMPLES=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target zrsmsg_bench zrsmsg_dlopen_time
python3 bench/report.py build-bench --min-time "${1:-0.2}"

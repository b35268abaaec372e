#!/bin/sh
# Builds the benchmarks (Release) and prints the report: ratios to rpcgen,
# build time, library size, exported symbols and load time.
#   bench/run.sh [MIN_TIME_SECONDS] [--two-jobs]
#       (seconds per repetition, 9 repetitions; --two-jobs also times the
#       build from clean with 2 jobs)
set -eu
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZRSMSG_BENCH=ON \
      -DZRSMSG_TESTS=ON -DZRSMSG_EXAMPLES=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target zrsmsg_bench zrsmsg_dlopen_time
MIN_TIME=${1:-0.2}
[ $# -gt 0 ] && shift
python3 bench/report.py build-bench --min-time "$MIN_TIME" "$@"

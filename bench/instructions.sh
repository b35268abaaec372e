#!/bin/sh
# Instructions per iteration of the benchmarks that match a pattern, counted
# by callgrind: repeatable whatever else the machine is doing. Each figure is
# the difference between runs of 2N and N iterations, divided by N, so that
# set-up and the benchmark library's own work drop out.
#   bench/instructions.sh BUILD_DIR [PATTERN] [N]     (build-bench, '.', 2000)
set -eu
B=${1:-build-bench}
PATTERN=${2:-.}
N=${3:-2000}
BIN=$B/bench/zrsmsg_bench
names=$("$BIN" --benchmark_list_tests=true --benchmark_filter="$PATTERN")
ir() {
    ZRS_BENCH_ITERATIONS=$2 valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$BIN" --benchmark_filter="^$1/iterations" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
for name in $names; do
    one=$(ir "$name" "$N")
    two=$(ir "$name" $((2 * N)))
    echo "$name $(( (two - one) / N ))"
done

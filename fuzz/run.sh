#!/bin/sh
# Builds the fuzz target with clang, address and undefined-behaviour
# sanitizers, generates the seed corpus from the records themselves, and
# fuzzes for the given time.
#   fuzz/run.sh [SECONDS] [JOBS]     (default 60 seconds, 1 job)
# Findings land in build-fuzz/findings/; the corpus grows in build-fuzz/corpus/.
set -eu
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-60}
JOBS=${2:-1}
B=build-fuzz

CXX=clang++ cmake -S . -B $B -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZRSMSG_FUZZ=ON -DZRSMSG_EXAMPLES=OFF \
    -DZRSMSG_SANITIZE=address,undefined >/dev/null
cmake --build $B -j "$(nproc)" --target zrsmsg_fuzz zrsmsg_make_seeds

mkdir -p $B/seeds $B/corpus $B/findings
$B/fuzz/zrsmsg_make_seeds $B/seeds
rc=0
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    $B/fuzz/zrsmsg_fuzz $B/corpus $B/seeds \
    -max_total_time="$SECONDS_TO_RUN" -jobs="$JOBS" -workers="$JOBS" \
    -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=256 \
    -artifact_prefix=$B/findings/ -print_final_stats=1 >$B/fuzz.log 2>&1 || rc=$?
tail -n 20 $B/fuzz.log
[ "$JOBS" -gt 1 ] && tail -n 3 fuzz-*.log 2>/dev/null && rm -f fuzz-*.log
if [ "$rc" -ne 0 ]; then
    echo "fuzzing found a fault: see $B/findings/ and $B/fuzz.log"
fi
exit $rc

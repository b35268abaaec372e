#!/bin/sh
# Builds the fuzz target with clang, address and undefined-behaviour
# sanitizers and warnings as errors, generates the seed corpus from the
# records themselves, and fuzzes for the given time.
#   fuzz/run.sh [SECONDS] [JOBS]     (default 60 seconds, 1 job)
# Everything it writes stays in build-fuzz/: findings in findings/, the corpus
# in corpus/, the configure output in configure.log, the fuzzer's output in
# fuzz.log and, with several jobs, each job's in fuzz-<job>.log.
# At the end it prints the report of any fault found, then a summary (see
# fuzz/summary.awk): runs, executions per second, coverage and corpus size,
# "nothing found" or the fault's kind, artifact and log, and the full logs.
# It exits non-zero when the fuzzer failed.
set -eu
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-60}
JOBS=${2:-1}
B=build-fuzz

mkdir -p $B
if ! CXX=clang++ cmake -S . -B $B -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZRSMSG_FUZZ=ON -DZRSMSG_EXAMPLES=OFF -DZRSMSG_WERROR=ON \
        -DZRSMSG_SANITIZE=address,undefined >$B/configure.log 2>&1; then
    cat $B/configure.log
    echo "configuring $B failed: see $B/configure.log"
    exit 1
fi
cmake --build $B -j "$(nproc)" --target zrsmsg_fuzz zrsmsg_make_seeds

mkdir -p $B/seeds $B/corpus $B/findings
$B/fuzz/zrsmsg_make_seeds $B/seeds
rm -f $B/fuzz-*.log
# One job fuzzes in this process; several run as child processes, each of
# which libFuzzer logs to fuzz-<job>.log in the current folder: build-fuzz/.
set --
if [ "$JOBS" -gt 1 ]; then
    set -- -jobs="$JOBS" -workers="$JOBS"
fi
rc=0
(
    cd $B
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ./fuzz/zrsmsg_fuzz corpus seeds \
        -max_total_time="$SECONDS_TO_RUN" "$@" \
        -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=256 \
        -artifact_prefix=findings/ -print_final_stats=1 >fuzz.log 2>&1
) || rc=$?
# With several jobs, fuzz.log holds copies of the job logs: read those.
set -- $B/fuzz.log
if [ "$JOBS" -gt 1 ] && [ -f $B/fuzz-0.log ]; then
    set -- $B/fuzz-*.log
fi
awk -v dir=$B -v rc=$rc -v mainlog=$B/fuzz.log -f fuzz/summary.awk "$@"
exit $rc

#!/bin/sh
# Runs every test: the plain build, a short fuzzing run over every message
# (FUZZ_SECONDS, default 60), then the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer with leak checking.
set -eu
cd "$(dirname "$0")/.."
sh tools/deps.sh
JOBS=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build -j "$JOBS" --output-on-failure

sh fuzz/run.sh "${FUZZ_SECONDS:-60}"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DZRSMSG_SANITIZE=address,undefined >/dev/null
cmake --build build-sanitize -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize -j "$JOBS" --output-on-failure

#!/bin/sh
# Runs every test, in four stages; the first that fails stops the run with a
# line that names it and a non-zero exit:
#   1. installs the Debian packages that are missing (tools/deps.sh);
#   2. the plain build (g++, RelWithDebInfo) in build/, configured as the
#      README's first command configures it, so that after that command it
#      compiles nothing again, and the test suite;
#   3. the same suite under AddressSanitizer, UndefinedBehaviorSanitizer and
#      LeakSanitizer (g++, Debug, build-sanitize/);
#   4. FUZZ_SECONDS (default 60) of fuzzing every message (clang, libFuzzer,
#      build-fuzz/, see fuzz/run.sh).
# A warning fails every stage that builds: the plain stage finds what any
# compile of build/ printed, earlier ones included, in the files that
# cmake/keep-diagnostics.sh keeps beside the objects; the sanitizer and fuzz
# builds treat warnings as errors. Each configure step's output is kept in
# configure.log in its build folder, and shown when configuring fails.
# Nothing is written outside the build folders.
set -eu
cd "$(dirname "$0")/.."
JOBS=$(nproc)
STAGE=""
# The generator and its tests leave no bytecode in the source tree.
PYTHONDONTWRITEBYTECODE=1
export PYTHONDONTWRITEBYTECODE

stage() {
    STAGE="[$1/4] $2"
    echo
    echo "== $STAGE"
}

fail() {
    echo
    echo "== FAILED: $STAGE"
    exit 1
}

# configure DIR COMPILER CMAKE-ARGUMENTS...
configure() {
    dir=$1
    cxx=$2
    shift 2
    mkdir -p "$dir"
    if ! CXX=$cxx cmake -S . -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log"
        echo "configuring $dir failed: see $dir/configure.log"
        return 1
    fi
}

# no_warnings DIR: fails, showing them, if compiles in DIR printed anything.
no_warnings() {
    kept=$(find "$1" -name '*.diagnostics' | sort)
    [ -z "$kept" ] && return 0
    for f in $kept; do
        echo "-- $f"
        cat "$f"
    done
    echo "the compiler warned in $1: see above"
    return 1
}

stage 1 "install missing packages (tools/deps.sh)"
sh tools/deps.sh || fail

stage 2 "plain build (g++, RelWithDebInfo, the first command's build/) and the test suite"
# Its options are the first command's: any other value would compile it all again.
configure build g++ || fail
cmake --build build -j "$JOBS" || fail
no_warnings build || fail
ctest --test-dir build -j "$JOBS" --output-on-failure || fail

stage 3 "the test suite under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer (g++, Debug)"
configure build-sanitize g++ -DCMAKE_BUILD_TYPE=Debug -DZRSMSG_SANITIZE=address,undefined \
    -DZRSMSG_WERROR=ON || fail
cmake --build build-sanitize -j "$JOBS" || fail
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize -j "$JOBS" --output-on-failure || fail

stage 4 "${FUZZ_SECONDS:-60} seconds of fuzzing (clang, libFuzzer)"
sh fuzz/run.sh "${FUZZ_SECONDS:-60}" || fail

echo
echo "All stages passed: plain suite, sanitizer suite, fuzzing."

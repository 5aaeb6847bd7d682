#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-sanitize and runs every test there. Any out-of-bounds access,
# use after free, leak or undefined operation fails the test it happens in.
# JOBS sets the build and test parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYM_SANITIZE=ON -DZYM_WERROR="${ZYM_WERROR:-OFF}" >/dev/null
cmake --build build-sanitize -j "$jobs"
# Fontconfig, under the window toolkit, keeps its caches until the process
# ends: those are not our leaks.
suppressions=$PWD/build-sanitize/lsan-suppressions.txt
printf 'leak:libfontconfig.so\n' >"$suppressions"
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$suppressions:print_suppressions=0}
# Stop at the first report of either sanitizer, with a stack trace.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
scripts/run-ctest.sh build-sanitize "$jobs"

#!/usr/bin/env bash
# scripts/run-ctest.sh lists every skipped test with the reason it gave: a
# GoogleTest test's GTEST_SKIP message, however many lines, and the
# "SKIPPED: " line of a script that exits 77, whatever it prints after it;
# "(no reason given)" for a test that gives none. A small CTest project of
# such tests (the GoogleTest ones from tests/skip_probe.cpp, registered as
# gtest_discover_tests registers them) is run with the script.
#   run_ctest_test.sh RUN_CTEST_SCRIPT SKIP_PROBE
set -euo pipefail
run_ctest=$(realpath "$1")
probe=$(realpath "$2")

fail() { echo "FAILED: $*"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zym3d-run-ctest-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/source"
cat >"$work/source/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
foreach(name SkipsWithAReason SkipsWithAReasonOfTwoLines SkipsWithoutAReason)
  add_test(NAME Probe.${name} COMMAND ${PROBE} --gtest_filter=Probe.${name})
  # What gtest_discover_tests gives every test it registers.
  set_tests_properties(Probe.${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()
add_test(NAME Script.SaysWhyThenMore
  COMMAND sh -c "echo 'SKIPPED: GNU parallel is not installed'; echo 'scratch folder removed'; exit 77")
add_test(NAME Script.SaysNothing COMMAND sh -c "exit 77")
add_test(NAME Script.SaysOneLine COMMAND sh -c "echo 'Xvfb not found (package xvfb)'; exit 77")
add_test(NAME Script.Passes COMMAND sh -c "echo fine")
set_tests_properties(Script.SaysWhyThenMore Script.SaysNothing Script.SaysOneLine
  PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
cmake -S "$work/source" -B "$work/build" -DPROBE="$probe" >/dev/null ||
  fail "the test project does not configure"
status=0
bash "$run_ctest" "$work/build" 2 >"$work/out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "run-ctest.sh exited $status: $(cat "$work/out")"
summary=$(sed -n '/^Skipped, with the reason each gave:$/,$p' "$work/out")
expected="Skipped, with the reason each gave:
  Probe.SkipsWithAReason: no pseudo-terminal can be opened here (No such device)
  Probe.SkipsWithAReasonOfTwoLines: cannot mount a tmpfs (Operation not permitted)
  Probe.SkipsWithoutAReason: (no reason given)
  Script.SaysNothing: (no reason given)
  Script.SaysOneLine: Xvfb not found (package xvfb)
  Script.SaysWhyThenMore: GNU parallel is not installed"
[ "$summary" = "$expected" ] || fail "the summary reads
$summary
instead of
$expected"
echo "run-ctest.sh: every skipped test listed with its reason"

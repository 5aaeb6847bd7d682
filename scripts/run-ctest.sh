#!/usr/bin/env bash
# Runs the tests of a build folder: a failing test runs once more, since the
# whole-program tests kill, time and poll real processes on a machine shared
# with other work. A real fault fails both times and fails the run; the first
# failure stays in the output either way. Tests that passed only on their
# second run are named at the end, so that a flaky test is seen, not hidden.
#
#   scripts/run-ctest.sh BUILD_DIR JOBS
set -uo pipefail
build="$1"
jobs="$2"
log="$build/ctest-output.log"

ctest --test-dir "$build" --output-on-failure --repeat until-pass:2 -j "$jobs" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

# A test's attempts print as "Test #N: NAME ....***Failed" (or Timeout,
# Exception, ...) and, when the second attempt passes, "Test #N: NAME ....   Passed".
second_run=$(awk '
  /Test *#[0-9]+: / {
    name = $0
    sub(/.*Test *#[0-9]+: /, "", name)
    sub(/ \.+.*/, "", name)
    if ($0 ~ /\*\*\*/ && $0 !~ /Skipped/) failed[name] = 1
    else if ($0 ~ /Passed/ && (name in failed)) print name
  }' "$log" | sort -u)
if [[ -n "$second_run" ]]; then
  echo
  echo "Passed only on their second run (flaky; look into them):"
  sed 's/^/  /' <<<"$second_run"
fi

# A skipped test says why in its output; CTest itself only says "Skipped".
skipped=$(sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*/\1/p' "$log" | sort -u)
if [[ -n "$skipped" ]]; then
  echo
  echo "Skipped, with the reason each gave:"
  for name in $skipped; do
    reason=$(awk -v name="$name" '
      $0 ~ "^[0-9]+/[0-9]+ Test: " name "$" { inside = 1; next }
      inside && /^<end of output>/ { exit }
      inside && /^Output:/ { getline; reading = 1; next }
      inside && reading && NF { last = $0 }
      END { print last }' "$build/Testing/Temporary/LastTest.log")
    echo "  $name: ${reason:-(no reason given)}"
  done
fi
exit "$status"

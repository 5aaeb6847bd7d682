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
# The reason is, in the test's output in LastTest.log: for a GoogleTest
# test, the message of GTEST_SKIP (the lines after "FILE:LINE: Skipped",
# up to "[  SKIPPED ]" or "Google Test trace:"); for a script, the text
# after "SKIPPED: "; otherwise the output's last line.
skipped=$(sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*/\1/p' "$log" | sort -u)
if [[ -n "$skipped" ]]; then
  echo
  echo "Skipped, with the reason each gave:"
  awk -v names="$skipped" '
    BEGIN { n = split(names, list, "\n"); for (i = 1; i <= n; ++i) wanted[list[i]] = 1 }
    /^[0-9]+\/[0-9]+ Test: / {
      name = $0
      sub(/^[0-9]+\/[0-9]+ Test: /, "", name)
      inside = name in wanted
      reading = 0
      next
    }
    !inside { next }
    !reading && /^Output:$/ {
      getline # the rule under "Output:"
      reading = 1; skip = 0; inSkip = 0; message = ""; said = ""; last = ""
      next
    }
    !reading { next }
    /^<end of output>$/ {
      if (skip) reason[name] = message != "" ? message : "(no reason given)"
      else reason[name] = said != "" ? said : last
      inside = 0
      next
    }
    inSkip {
      # The message ends where the list of SCOPED_TRACE places or the
      # closing SKIPPED line begins.
      if (/^\[  SKIPPED \] / || /^Google Test trace:$/) inSkip = 0
      else if (NF) message = message (message == "" ? "" : " ") $0
      next
    }
    /: Skipped$/ { skip = 1; inSkip = 1; next }
    said == "" && /^SKIPPED: / { said = substr($0, 10) }
    NF { last = $0 }
    END {
      for (i = 1; i <= n; ++i) {
        r = list[i] in reason && reason[list[i]] != "" ? reason[list[i]] : "(no reason given)"
        print "  " list[i] ": " r
      }
    }' "$build/Testing/Temporary/LastTest.log"
fi
exit "$status"

#!/bin/sh
# Runs a command on a private virtual X server: 24-bit, so that pixels read
# back exactly; -noreset, so that a client leaving never makes it refuse the
# next one for a while. Xvfb chooses a free display number itself
# (-displayfd): runs in parallel, here or in other builds on the machine,
# never race for one.
set -eu
dir=$(mktemp -d)
pid=""
# Xvfb gets 5 s to end on SIGTERM, then SIGKILL, so that a server that hangs
# in its shutdown cannot hold the test (and the test's output) until the
# test's timeout; the line below says so when it happens.
cleanup() {
  if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 100 ]; do
      tries=$((tries + 1))
      sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "run_with_display: Xvfb did not end within 5 s of SIGTERM; killed" >&2
      kill -9 "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
pid=$!
tries=0
while ! grep -q '^[0-9]' "$dir/display" 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 200 ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
status=0
started=$(date +%s)
DISPLAY=":$(head -n 1 "$dir/display")" "$@" || status=$?
# For a test that fails or runs long (shown with its output): any time
# spent after this line went to stopping Xvfb, not to the test's process.
if [ "$status" -ne 0 ] || [ $(($(date +%s) - started)) -ge 10 ]; then
  echo "run_with_display: the test's process ended with status $status after $(($(date +%s) - started)) s" >&2
fi
exit "$status"

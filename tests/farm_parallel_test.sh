#!/usr/bin/env bash
# An animation shared out with GNU parallel: eight frames rendered as four
# concurrent pieces of two frames, every piece with --jitter-from-start, must
# equal one whole run byte for byte. The pieces write into one shared folder,
# as hosts with a common network folder would.
#   farm_parallel_test.sh ZYM3D SCENE_FOLDER
# Exit status 77 (skipped) when GNU parallel is not installed.
set -euo pipefail

zym3d=$1
scene=$2
frames=8

if ! command -v parallel >/dev/null 2>&1; then
  echo "SKIPPED: GNU parallel is not installed (scripts/install-deps.sh installs the Debian package parallel)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zym3d-farm-XXXXXX")
trap 'rm -rf "$work"' EXIT
for run in whole pieces plain; do
  mkdir "$work/$run"
  cp "$scene"/* "$work/$run/"
done

fail() { echo "FAILED: $*"; exit 1; }

# One whole run.
"$zym3d" --batch -C "$work/whole" >"$work/whole.log" || fail "the whole run failed: $(cat "$work/whole.log")"

# Four pieces at once: first and last frame of each on one input line.
printf '%s\n' "0 1" "2 3" "4 5" "6 7" |
  parallel --will-cite --jobs 4 --colsep ' ' --halt now,fail=1 \
    "$zym3d" --batch -C "$work/pieces" --first-frame {1} --last-frame {2} --jitter-from-start \
    '>' "$work/piece{1}.log" ||
  fail "a piece failed: $(cat "$work"/piece*.log)"

# Every frame once, and each equal to the whole run's.
for ((f = 0; f < frames; ++f)); do
  name=$(printf 'frame%03d.bmp' "$f")
  [ -f "$work/whole/$name" ] || fail "the whole run wrote no $name"
  [ -f "$work/pieces/$name" ] || fail "no piece wrote $name"
  cmp -s "$work/whole/$name" "$work/pieces/$name" || fail "$name of the pieces differs from the whole run"
done
count=$(find "$work/pieces" -name 'frame*.bmp' | wc -l)
[ "$count" -eq "$frames" ] || fail "the pieces wrote $count frames, not $frames"
grep -q "Rendering (48\*36, 2\*2)->frame007.bmp" "$work/piece6.log" || fail "piece 6 did not render frame 7"

# The scene is one where the jitter shows: a piece that starts the
# generator afresh gives a different frame.
"$zym3d" --batch -C "$work/plain" --first-frame 6 --last-frame 6 >"$work/plain.log" || fail "the plain piece failed"
if cmp -s "$work/whole/frame006.bmp" "$work/plain/frame006.bmp"; then
  fail "frame 6 without --jitter-from-start equals the whole run's: the scene does not show the jitter"
fi

echo "PASSED: $frames frames in four concurrent pieces equal one whole run"

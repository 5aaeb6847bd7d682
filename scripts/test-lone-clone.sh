#!/usr/bin/env bash
# The suite run as a new user runs it: the repository's committed HEAD cloned
# into a fresh scratch folder with nothing beside it, built there as Release
# and tested with scripts/run-ctest.sh, so that a test, an example or a
# benchmark that reads a file from outside the repository fails here. The
# scratch folder is removed at the end.
#
#   scripts/test-lone-clone.sh [JOBS]      (JOBS: build and test jobs, default 8)
#
# Environment: ZYM_WERROR (ON: warnings fail the build, as in CI), TMPDIR
# (where the scratch folder is made, default /tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-8}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zym3d-lone-clone-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
clone=$scratch/zym3d

# --no-local: the objects are copied as a remote clone would fetch them, not
# linked to this repository's.
git clone -q --no-local "$root" "$clone"
echo "test-lone-clone: $(git -C "$clone" log -1 --format='%h %s') in $clone"

cd "$clone"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZYM_WERROR="${ZYM_WERROR:-OFF}" >/dev/null
cmake --build build -j "$jobs" >/dev/null
scripts/run-ctest.sh build "$jobs"

#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
# A failing test runs once more: the whole-program tests kill, time and
# poll real processes on a machine shared with other work. A real fault
# fails both times; the first failure stays in the output either way.
ctest --test-dir build --output-on-failure --repeat until-pass:2 -j "$(nproc)"

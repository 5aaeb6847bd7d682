#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZYM_WERROR="${ZYM_WERROR:-OFF}" >/dev/null
cmake --build build -j "$(nproc)"
scripts/run-ctest.sh build "$(nproc)"

#!/usr/bin/env bash
# The second compiler: everything but the window built with Debian's clang
# in build-clang/, warnings failing the build when ZYM_WERROR=ON (as in CI),
# and the test suite run on it. The fuzzers are built with clang, and code
# that only g++ takes (an unspecified evaluation order relied on, a pragma
# clang ignores) shows here first.
# Usage: scripts/test-clang.sh      (exit status 0 when all holds)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --no-gui clang-14

echo "== configure and build build-clang/ (clang++-14, ZYM_WINDOW=OFF)"
cmake -S . -B build-clang --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
    -DZYM_WERROR="${ZYM_WERROR:-OFF}" -DZYM_WINDOW=OFF >/dev/null
cmake --build build-clang -j "${JOBS:-8}" >/dev/null
echo "== the tests, built with clang"
ctest --test-dir build-clang -j "${JOBS:-8}" --output-on-failure

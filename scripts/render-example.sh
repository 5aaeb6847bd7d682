#!/usr/bin/env bash
# Builds zym3d and renders a bundled example scene in batch mode.
# Usage: scripts/render-example.sh [sphere|showcase|mesh|vases|city|shadows] [more zym3d options]
# The frames land in out/<example>/ (a copy of the example's folder). zym3d
# is built in build-render/ without the window and the tests, so that only
# the compiler, CMake, libpng, libjpeg and OpenEXR are needed (scripts/install-deps.sh
# --headless installs what is missing, or says what to install).
set -euo pipefail
cd "$(dirname "$0")/.."
example="${1:-sphere}"
shift || true
[ -f "examples/$example/scene.scn" ] || { echo "No example named '$example' (try: $(ls examples | grep -v tools | tr '\n' ' '))" >&2; exit 2; }
scripts/install-deps.sh --headless
cmake -S . -B build-render -DCMAKE_BUILD_TYPE=Release -DZYM_WINDOW=OFF -DZYM_TESTS=OFF >/dev/null
cmake --build build-render -j "$(nproc)" --target zym3d
rm -rf "out/$example"
mkdir -p out
cp -r "examples/$example" "out/$example"
build-render/renderer/app/zym3d --batch -C "out/$example" "$@"
echo "Frames written to out/$example/"

#!/usr/bin/env bash
# Builds zym3d and renders a bundled example scene in batch mode.
# Usage: scripts/render-example.sh [sphere|showcase|mesh|vases|city|shadows] [more zym3d options]
# The frames land in out/<example>/ (a copy of the example's folder).
set -euo pipefail
cd "$(dirname "$0")/.."
example="${1:-sphere}"
shift || true
[ -f "examples/$example/scene.scn" ] || { echo "No example named '$example' (try: $(ls examples | grep -v tools | tr '\n' ' '))" >&2; exit 2; }
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target zym3d
rm -rf "out/$example"
mkdir -p out
cp -r "examples/$example" "out/$example"
build/renderer/app/zym3d --batch -C "out/$example" "$@"
echo "Frames written to out/$example/"

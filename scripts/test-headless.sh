#!/usr/bin/env bash
# The headless build: zym3d without the window (-DZYM_WINDOW=OFF) and without
# the tests and benchmarks (-DZYM_TESTS=OFF), in build-headless/, configured so
# that any search for FLTK, X11, GoogleTest or Google Benchmark fails the
# configuration. Then checks that
#   - neither program links the toolkit, X11 or a test library;
#   - started without --batch, with a display set, zym3d says in one line on
#     standard error that it has no window and renders in the terminal;
#   - every example renders to the same frames, BSP cache and log (frame
#     times aside) as the normal build's zym3d in build/ (built when missing).
# Usage: scripts/test-headless.sh      (exit status 0 when all holds)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "test-headless: FAILED: $*" >&2; exit 1; }
scripts/install-deps.sh

echo "== configure and build build-headless/ (ZYM_WINDOW=OFF, ZYM_TESTS=OFF)"
cmake -S . -B build-headless --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DZYM_WERROR="${ZYM_WERROR:-OFF}" \
    -DZYM_WINDOW=OFF -DZYM_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_FLTK=ON -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build build-headless -j 8 >/dev/null
headless="$root/build-headless/renderer/app/zym3d"
[ -x "$headless" ] || fail "no zym3d in build-headless/"
[ -x build-headless/converter/asc2zym ] || fail "no asc2zym in build-headless/"
if find build-headless -name '*_tests' -type f | grep -q .; then
    fail "build-headless/ holds test binaries: $(find build-headless -name '*_tests' -type f)"
fi
for program in "$headless" build-headless/converter/asc2zym; do
    if ldd "$program" | grep -Ei 'fltk|libX|gtest|benchmark'; then
        fail "$program links the libraries above"
    fi
done

if [ ! -x build/renderer/app/zym3d ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZYM_WERROR="${ZYM_WERROR:-OFF}" >/dev/null
    cmake --build build -j 8 --target zym3d >/dev/null
fi
normal="$root/build/renderer/app/zym3d"

# The log with the frame times blanked: they vary from run to run.
blank_times() { sed -E 's/^rendered in .*/rendered in T/' "$1"; }

for example in sphere showcase mesh; do
    echo "== $example: headless zym3d without --batch, then the normal build's with --batch"
    for build in headless normal; do
        cp -r "examples/$example" "$scratch/$build-$example"
    done
    (cd "$scratch/headless-$example" &&
        DISPLAY=:0 "$headless" >"$scratch/headless.log" 2>"$scratch/headless.err") ||
        fail "$example: the headless zym3d failed: $(cat "$scratch/headless.err")"
    expected="zym3d: this build has no window; rendering in the terminal as with --batch"
    [ "$(cat "$scratch/headless.err")" = "$expected" ] ||
        fail "$example: standard error is not the one line \"$expected\": $(cat "$scratch/headless.err")"
    (cd "$scratch/normal-$example" && "$normal" --batch >"$scratch/normal.log") ||
        fail "$example: the normal build's zym3d failed"
    cmp -s <(blank_times "$scratch/headless.log") <(blank_times "$scratch/normal.log") ||
        fail "$example: the logs differ: $(diff <(blank_times "$scratch/headless.log") <(blank_times "$scratch/normal.log"))"
    written=0
    for file in "$scratch/normal-$example"/*; do
        name="${file##*/}"
        cmp -s "$file" "$scratch/headless-$example/$name" || fail "$example: $name differs"
        written=$((written + 1))
    done
    [ "$(ls "$scratch/headless-$example" | wc -l)" -eq "$written" ] ||
        fail "$example: the headless build wrote other files than the normal build"
    echo "$example: $((written - $(ls "examples/$example" | wc -l))) files written, equal to the normal build's"
done
echo "test-headless: the build without window and tests renders as the normal build"

#!/usr/bin/env bash
# Looks for leaks in zym3d and asc2zym over a long render:
#   lsan      the 1,010-frame scene of tests/data/long_run.scn, built with
#             -DZYM_SANITIZE=ON (AddressSanitizer, whose LeakSanitizer
#             reports every unfreed block at exit) in build-sanitize/;
#   valgrind  the same scene cut to 20 frames (VALGRIND_FRAMES), under
#             valgrind --leak-check=full, on the Release build in build/
#             (memory errors and definite, indirect or possible leaks fail).
# Each program runs twice: once building and writing the torus's BSP cache,
# once reading it; the converter converts the torus export.
# Usage: scripts/leak-check.sh [lsan|valgrind|all]   (default: all)
# Exits 1 at the first leak or memory error.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
mode="${1:-all}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The scene folder: the long-run scene and the files it needs; `frames`
# cuts the animation short (its last node moves to the last frame).
place_scene() {
    local dir="$1" frames="$2"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp examples/mesh/torus.zym examples/mesh/wood.bmp examples/showcase/tiles.bmp "$dir"/
    sed -e "s/^frames = 1010/frames = $frames/" -e "s/^node0 = 1009,/node0 = $((frames - 1)),/" \
        tests/data/long_run.scn >"$dir/scene.scn"
}

# Runs the renderer twice and the converter once in a fresh folder, each
# through the command prefix given ("$@").
check_all() {
    local name="$1" build="$2" frames="$3"
    shift 3
    local dir="$scratch/$name"
    place_scene "$dir" "$frames"
    for pass in "writes the cache" "reads the cache"; do
        echo "== $name: zym3d, $frames frames, $pass"
        (cd "$dir" && "$@" "$root/$build/renderer/app/zym3d" --batch >render.log) ||
            { echo "$name: zym3d failed ($pass); see above" >&2; exit 1; }
        tail -n 1 "$dir/render.log"
    done
    echo "== $name: asc2zym on the torus export"
    (cd "$dir" && "$@" "$root/$build/converter/asc2zym" "$root/examples/mesh/torus.asc" converted.zym \
        <"$root/examples/mesh/material-answers.txt" >convert.log) ||
        { echo "$name: asc2zym failed; see above" >&2; exit 1; }
    cmp "$dir/converted.zym" examples/mesh/torus.zym
    echo "$name: no leak"
}

if [ "$mode" = lsan ] || [ "$mode" = all ]; then
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Release -DZYM_SANITIZE=ON >/dev/null
    cmake --build build-sanitize -j 8 --target zym3d asc2zym >/dev/null
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        check_all lsan build-sanitize 1010 env
fi

if [ "$mode" = valgrind ] || [ "$mode" = all ]; then
    command -v valgrind >/dev/null || { echo "valgrind is not installed (apt-get install valgrind)" >&2; exit 1; }
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j 8 --target zym3d asc2zym >/dev/null
    # Blocks still reachable at exit are not counted: the window toolkit's
    # library allocates its display device in a static constructor and
    # never frees it, whether or not a window is opened.
    check_all valgrind build "${VALGRIND_FRAMES:-20}" valgrind --quiet --leak-check=full \
        --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=1
fi

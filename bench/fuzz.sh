#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs them.
#
#   bench/fuzz.sh TARGET|all SECONDS [JOBS]
#
# Each target runs for SECONDS with JOBS worker processes (default 1); "all"
# runs every target at the same time, so it takes JOBS × (number of targets)
# cores. The corpus grows in build-fuzz/corpus/TARGET and is kept between
# runs. Every input that crashes, trips a sanitizer, leaks, takes more than
# TimeoutSeconds or more than MemoryLimitMb of memory is a finding: it lands
# in build-fuzz/findings/TARGET/ (minimise one with `build-fuzz/fuzz/fuzz_TARGET
# -minimize_crash=1 -runs=10000 -timeout=10 -rss_limit_mb=1024 FILE` and keep
# it under tests/data/fuzz/TARGET/, where the test suite replays it). At the end
# every target's executions, coverage (libFuzzer's cov: and ft:) and new
# findings are printed; the status is 1 when there was any.
set -euo pipefail
# One block, read whole before it runs: editing the script meanwhile is safe.
{
cd "$(dirname "$0")/.."
root=$PWD
# The real exports; the BMP suite is unpacked by the build (target zym_data).
asc=$root/tests/data/asc

targets=(texture_file png_texture jpeg_texture section_store scene mesh_file bsp_cache bsp_cache_foreign converter obj ply stl gltf 3ds render)

# What one input may take. A sound program handles every input these
# fuzzers make (at most max_len_for bytes, a 4×4 frame) in well under a
# second and a few hundred megabytes, even under the sanitizers on a loaded
# machine: past these limits it has blown up.
TimeoutSeconds=10
MemoryLimitMb=1024

# Seed folders of each target: real files the program reads.
seeds_for() {
    case "$1" in
    texture_file) echo "$build/data/bmpsuite" ;;
    png_texture | jpeg_texture) echo "$build/seeds/$1" ;;
    section_store | scene) echo "$root/fuzz/seeds/scene $root/examples" ;;
    converter) echo "$build/seeds/converter" ;;
    mesh_file) echo "$build/seeds/mesh_file" ;;
    bsp_cache) echo "$build/seeds/bsp_cache" ;;
    # The grid's own cache, read for the reversed grid, and the reversed
    # grid's own.
    bsp_cache_foreign) echo "$build/seeds/bsp_cache $build/seeds/bsp_cache_foreign" ;;
    render) echo "$build/seeds/render" ;;
    obj | ply | stl | gltf | 3ds) echo "$build/seeds/$1" ;;
    esac
}
# Longest input each target is given: a little more than its largest
# useful seed, so that one execution stays fast.
max_len_for() {
    case "$1" in
    texture_file | mesh_file | bsp_cache | bsp_cache_foreign) echo 65536 ;;
    png_texture | jpeg_texture) echo 16384 ;;
    section_store | scene) echo 16384 ;;
    converter) echo 131072 ;;
    obj | ply | stl | gltf | 3ds) echo 65536 ;;
    render) echo 262144 ;; # the torus example: mesh, cache and image
    esac
}
dict_for() {
    case "$1" in
    section_store | scene | render) echo "-dict=$root/fuzz/scene.dict" ;;
    converter) echo "-dict=$root/fuzz/converter.dict" ;;
    png_texture) echo "-dict=$root/fuzz/png.dict" ;;
    jpeg_texture) echo "-dict=$root/fuzz/jpeg.dict" ;;
    esac
}
# The converter's seeds: every export with enough answers for a few new
# materials, once without and once with a library of one entry.
make_converter_seeds() {
    local out=$build/seeds/converter answers
    mkdir -p "$out"
    answers=$(for _ in 1 2 3 4 5 6; do cat "$root/tests/data/quad-answers.txt"; done)
    for f in "$asc"/*.asc "$asc"/*.ASC "$root"/tests/data/*.asc; do
        [ -f "$f" ] || continue
        { cat "$f"; printf '\n@@answers@@\n%s\n' "$answers"; } >"$out/$(basename "$f").in"
        { cat "$f"; printf '\n@@answers@@\ny\n%s\n@@library@@\n' "$answers"; head -c 280 /dev/zero; } \
            >"$out/$(basename "$f").lib.in"
    done
    # The examples' exports with the answers written for them.
    for f in "$root"/examples/*/*.asc; do
        [ -f "$f" ] && [ -f "$(dirname "$f")/material-answers.txt" ] || continue
        { cat "$f"; printf '\n@@answers@@\n'; cat "$(dirname "$f")/material-answers.txt"; } \
            >"$out/example-$(basename "$f").in"
    done
}

# mesh2zym's seeds: the fixtures of every format (the OBJ with its
# library after the mark; the glTF and 3DS boxes as their libraries write
# them, the .gltf with its buffer inside), and the start of Igea's strips.
make_mesh_import_seeds() {
    local models=$root/tests/data/models seeds=$build/seeds
    mkdir -p "$seeds/obj" "$seeds/ply" "$seeds/stl" "$seeds/gltf" "$seeds/3ds" "$seeds/written"
    "$build/converter/write_test_models" "$seeds/written"
    cp "$seeds/written/box.glb" "$seeds/gltf/"
    sed "s|\"uri\": *\"box.bin\"|\"uri\":\"data:application/octet-stream;base64,$(base64 -w0 "$seeds/written/box.bin")\"|" \
        "$seeds/written/box.gltf" >"$seeds/gltf/box.gltf"
    cp "$seeds/written/box.3ds" "$seeds/3ds/"
    { cat "$models/box.obj"; printf '\n@@mtl@@\n'; cat "$models/box.mtl"; } >"$seeds/obj/box.obj"
    cp "$models/box.obj" "$seeds/obj/box-alone.obj"
    cp "$models/box.ply" "$seeds/ply/"
    cp "$models/box.stl" "$seeds/stl/"
    [ -f "$build/data/meshes/igea.ply" ] && head -c 8192 "$build/data/meshes/igea.ply" >"$seeds/ply/igea-start.ply"
    return 0
}

if [ $# -lt 2 ]; then
    echo "usage: bench/fuzz.sh TARGET|all SECONDS [JOBS]   (targets: ${targets[*]})" >&2
    exit 2
fi
which=$1 seconds=$2 jobs=${3:-1}
if [ "$which" = all ]; then
    run=("${targets[@]}")
else
    printf '%s\n' "${targets[@]}" | grep -qx "$which" || { echo "unknown target: $which" >&2; exit 2; }
    run=("$which")
fi

# Tools: Debian's clang with its runtime libraries.
scripts/install-deps.sh --no-gui clang-14 libclang-rt-14-dev

build=$root/build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZYM_FUZZ=ON -DZYM_SANITIZE=ON >/dev/null
cmake --build "$build" -j 6 --target zym_data fuzz_bsp_cache fuzz_bsp_cache_foreign fuzz_render_seeds fuzz_texture_seeds asc2zym \
    write_test_models "${run[@]/#/fuzz_}"

# The mesh seeds: the fixed meshes of the fuzz bodies, the caches of the grid
# and of the reversed grid as a build writes them, and small exports
# converted with the same answers.
make_mesh_seeds() {
    local meshes=$build/seeds/mesh_file caches=$build/seeds/bsp_cache work=$build/seeds/work f
    rm -rf "$work"
    mkdir -p "$meshes" "$caches" "$work/scratch"
    : >"$work/empty"
    ZYM_FUZZ_SCRATCH=$work/scratch ZYM_FUZZ_KEEP_SCRATCH=1 \
        "$build/fuzz/fuzz_bsp_cache" -runs=1 "$work/empty" >/dev/null 2>&1
    cp "$work"/scratch/*/grid.bsp "$caches/"
    cp "$work"/scratch/*/grid.zym "$work"/scratch/*/mesh.zym "$meshes/"
    # The reversed grid's own cache, as its first load writes it.
    rm -rf "$work/scratch"/*
    mkdir -p "$build/seeds/bsp_cache_foreign"
    ZYM_FUZZ_SCRATCH=$work/scratch ZYM_FUZZ_KEEP_SCRATCH=1 \
        "$build/fuzz/fuzz_bsp_cache_foreign" -runs=1 "$work/empty" >/dev/null 2>&1
    cp "$work"/scratch/*/reversed.bsp "$build/seeds/bsp_cache_foreign/"
    for f in "$root"/examples/*/*.zym; do [ -f "$f" ] && cp "$f" "$meshes/"; done
    for _ in $(seq 30); do cat "$root/tests/data/quad-answers.txt"; done >"$work/answers"
    for f in "$asc"/t3d-cube01.asc "$asc"/sr-TESTI.ASC "$asc"/sdl2rect-teapot.asc \
        "$asc"/sr-UUSALKU.ASC "$root"/tests/data/quad.asc; do
        (cd "$work" && rm -f material.lib && "$build/converter/asc2zym" "$f" "$meshes/$(basename "$f").zym" \
            <"$work/answers" >/dev/null 2>&1) || true
    done
}

# The whole-program seeds: every example folder and the scene seeds with
# the fixtures' meshes, each packed with the cache its first render writes.
make_render_seeds() {
    local out=$build/seeds/render folders=() d
    rm -rf "$out"
    for d in "$root"/examples/*/; do [ -f "$d/scene.scn" ] && folders+=("$d"); done
    ZYM_FUZZ_SCRATCH=$build/seeds "$build/fuzz/fuzz_render_seeds" "$out" "${folders[@]}" \
        "$root"/fuzz/seeds/scene/*.scn
}

# One target for the whole time. A worker that finds something stops the
# run with the input kept (fork mode would go on past out-of-memory inputs
# and time-outs, counting them only, unless told otherwise; here nothing is
# ignored); the run then starts again on the corpus it has grown, for the
# time that is left, so every finding is kept and the time is still spent
# fuzzing.
fuzz_target() {
    local t=$1 runner=$2 end=$((SECONDS + seconds)) round=0 left seeds=() s
    for s in $(seeds_for "$t"); do [ -d "$s" ] && seeds+=("$s"); done
    cd "$build/findings/$t"
    rm -f "$build/findings/$t".log*
    while left=$((end - SECONDS)) && [ "$left" -gt 0 ]; do
        round=$((round + 1))
        touch "$build/run/round.$t.$$"
        # The fuzzers' scratch folders go to memory when it is there.
        if ZYM_FUZZ_SCRATCH=$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp ) \
            "$runner" -fork="$jobs" -ignore_crashes=0 -ignore_ooms=0 -ignore_timeouts=0 \
            -max_total_time="$left" -timeout="$TimeoutSeconds" \
            -rss_limit_mb="$MemoryLimitMb" -max_len="$(max_len_for "$t")" $(dict_for "$t") \
            -artifact_prefix="$build/findings/$t/" \
            "$build/corpus/$t" "${seeds[@]}" >"$build/findings/$t.log.$round" 2>&1; then
            break
        fi
        # Stopped without a finding: the fuzzer itself failed; its log says why.
        [ -n "$(find "$build/findings/$t" -maxdepth 1 -type f -newer "$build/run/round.$t.$$")" ] ||
            break
    done
    rm -f "$build/run/round.$t.$$"
}

make_converter_seeds
"$build/fuzz/fuzz_texture_seeds" "$build/seeds/png_texture" "$build/seeds/jpeg_texture"
make_mesh_import_seeds
make_mesh_seeds
make_render_seeds
started=$build/run/started.$$
mkdir -p "$build/run"
touch "$started"
for t in "${run[@]}"; do
    mkdir -p "$build/corpus/$t" "$build/findings/$t"
    # A copy of the fuzzer runs, so that a rebuild meanwhile cannot swap the
    # binary under the workers that fork mode keeps starting.
    runner=$build/run/fuzz_$t.$$
    cp "$build/fuzz/fuzz_$t" "$runner"
    (fuzz_target "$t" "$runner") &
done
wait
rm -f "$build"/run/fuzz_*."$$"

# Report: executions summed over the rounds, the coverage of the last one
# (each round starts from the corpus of the one before), and the inputs
# found in this run.
status=0
for t in "${run[@]}"; do
    execs=0 cov="" ft="" rounds=0
    for log in "$build/findings/$t".log.*; do
        [ -f "$log" ] || continue
        rounds=$((rounds + 1))
        # The fork mode's own lines count the workers that have ended; a
        # stopped round's log then holds the lines of the worker that
        # stopped it, whose executions come on top.
        stats=$(grep -aE '^#[0-9]+: cov:' "$log" | tail -1 || true)
        inner=$(sed -n '/^INFO: log from the inner process/,$p' "$log" | grep -aE '^#[0-9]+\s' | tail -1 || true)
        n=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$stats")
        m=$(sed -nE 's/^#([0-9]+)\s.*/\1/p' <<<"$inner")
        execs=$((execs + ${n:-0} + ${m:-0}))
        [ -n "$stats" ] || stats=$inner
        c=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$stats")
        f=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$stats")
        [ -z "$c" ] || cov=$c
        [ -z "$f" ] || ft=$f
    done
    found=$(find "$build/findings/$t" -maxdepth 1 -type f -newer "$started" \( -name 'crash-*' -o -name 'leak-*' \
        -o -name 'timeout-*' -o -name 'oom-*' -o -name 'slow-unit-*' \) | sort)
    count=$(grep -c . <<<"$found" || true)
    [ "$count" -eq 0 ] || status=1
    printf '%-14s %ss  executions %s  cov %s  ft %s  rounds %s  findings %s  (logs %s.log.*)\n' \
        "$t" "$seconds" "$execs" "${cov:-?}" "${ft:-?}" "$rounds" "$count" "$build/findings/$t"
    # Each finding run once more on its own: one that passes now was the
    # machine's (a stall of the whole host times every running input out
    # at once), not the program's.
    for f in $found; do
        if ZYM_FUZZ_SCRATCH=$build/run "$build/fuzz/fuzz_$t" -timeout="$TimeoutSeconds" \
            -rss_limit_mb="$MemoryLimitMb" "$f" >/dev/null 2>&1; then
            echo "    $f  (passes when run again)"
        else
            echo "    $f"
        fi
    done
done
rm -f "$started"
exit "$status"
}

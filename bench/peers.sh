#!/usr/bin/env bash
# zym3d and POV-Ray 3.7 side by side on the scenes of bench/peers/, the
# large-mesh twin of bench/igea/ (and the same head subdivided to a million
# faces) and the torus knot of bench/knot/ (4 million faces), measured in
# one run of this script (the machine is shared: figures from another day
# do not compare). Prints two Markdown tables of times, ratios zym3d /
# POV-Ray (below 1: zym3d is faster) and the targets: every measure, then
# per scene the trace at 1 thread and at all cores, the first-run and
# cached start-up and the bytes per face.
#
#   bench/peers.sh [--runs N | --quick] [--no-build] [--no-efficiency] [--only SCENES]
#
#   --runs N         repeat every timed process N times and take the median (default 3)
#   --quick          one run of each (--runs 1)
#   --no-build       use the binaries already in the build folder
#   --no-efficiency  skip the 1280x960 parallel-efficiency runs (primitives and
#                    bunny at 1, 8 and all threads) and the machine's own share
#   --only SCENES    run only these scenes, comma-separated, of primitives,
#                    bunny, igea, igea-1m and knot (the efficiency runs need
#                    primitives; bench/mesh_bench runs with bunny)
#
# Environment: BUILD_DIR (default build-bench, configured as Release), JOBS
# (parallel build jobs, default 8). Installs POV-Ray (Debian package povray)
# and GNU time when they are missing (scripts/install-deps.sh --only). The meshes come from the build folder's
# data/meshes/ (tests/data/meshes, unpacked by the build's zym_data target).
# Works in a copy of the scene folders under /tmp, where bench/make_mesh2.py
# writes POV-Ray's bunny, bench/make_igea.py the large meshes and
# bench/make_knot.py the knot, so nothing is written into the repository;
# the copy is removed at the end. What cannot
# run here (no asc2zym, python3 or data file, a scene that zym3d refuses, a
# zym3d built without --threads) is skipped with a line saying so.
set -euo pipefail
# Decimal points in every number read and printed, whatever the user's locale.
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
peers=$root/bench/peers
build=$(realpath -m "${BUILD_DIR:-$root/build-bench}")
bunny_asc=$build/data/meshes/stanford-bunny.asc
bunny_obj=$build/data/meshes/stanford-bunny.obj
igea_ply=$build/data/meshes/igea.ply
jobs=${JOBS:-8}
runs=3
do_build=1
do_efficiency=1
efficiency_note="skipped (--no-efficiency)"
all_scenes=(primitives bunny igea igea-1m knot)
only=""
usage="usage: bench/peers.sh [--runs N | --quick] [--no-build] [--no-efficiency] [--only SCENES]"
while [ $# -gt 0 ]; do
  case $1 in
  --runs) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; runs=$2; shift 2 ;;
  --quick) runs=1; shift ;;
  --no-build) do_build=0; shift ;;
  --no-efficiency) do_efficiency=0; shift ;;
  --only) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; only=",$2,"; shift 2 ;;
  *) echo "$usage" >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench/peers.sh: --runs needs a whole number of at least 1, not \"$runs\"" >&2; exit 2; }
if [ -n "$only" ]; then
  for s in ${only//,/ }; do
    [[ " ${all_scenes[*]} " == *" $s "* ]] ||
      { echo "bench/peers.sh: --only: no scene \"$s\" (the scenes: ${all_scenes[*]})" >&2; exit 2; }
  done
fi
# Whether scene $1 is to run (every scene without --only).
wanted() { [ -z "$only" ] || [[ $only == *",$1,"* ]]; }
if [ $do_efficiency -eq 1 ] && ! wanted primitives; then
  do_efficiency=0
  efficiency_note="skipped (--only without primitives)"
fi
cores=$(nproc)
commit=$(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

say() { echo "peers: $*" >&2; }

# --- Tools ------------------------------------------------------------------
# Standard output is the tables': what the installer says goes to standard error.
"$root/scripts/install-deps.sh" --only povray time >&2

if [ $do_build -eq 1 ]; then
  say "building zym3d, asc2zym and the benchmarks (Release) in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  targets=(zym3d asc2zym zym_data)
  grep -q mesh_bench "$root/bench/CMakeLists.txt" && targets+=(mesh_bench)
  cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null
fi
zym3d=$(find "$build" -name zym3d -type f -perm -u+x | head -n1)
asc2zym=$(find "$build" -name asc2zym -type f -perm -u+x | head -n1)
mesh_bench=$(find "$build" -name mesh_bench -type f -perm -u+x | head -n1)
[ -n "$zym3d" ] || { say "no zym3d in $build"; exit 1; }

# A zym3d from before --threads (an old build with --no-build) renders on one
# thread only, and the all-core rows are skipped.
if "$zym3d" --help | grep -q -- '--threads'; then
  zym_threads=(1 "$cores")
else
  zym_threads=(1)
  say "zym3d has no --threads option yet: zym3d renders on 1 thread only; its all-core rows are skipped"
fi
zym_thread_args() { if [ ${#zym_threads[@]} -gt 1 ]; then echo "--threads $1"; fi; }

# --- Work folder --------------------------------------------------------------
# Under /tmp: Debian's povray.conf lets POV-Ray write there.
work=$(mktemp -d /tmp/zym3d-peers-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp -r "$peers/primitives" "$peers/bunny" "$work/"
# The subdivided head in the same scene as the head: each scene's POV-Ray
# file is named after its folder.
for s in igea igea-1m; do
  mkdir "$work/$s"
  cp "$root/bench/igea/scene.scn" "$work/$s/"
  cp "$root/bench/igea/igea.pov" "$work/$s/$s.pov"
done
mkdir "$work/knot"
cp "$root/bench/knot/scene.scn" "$root/bench/knot/knot.pov" "$work/knot/"
chmod -R u+w "$work"

# --- Measuring ----------------------------------------------------------------
declare -A sample # key -> space-separated values, one per run

add() { sample[$1]="${sample[$1]:-} $2"; }

# Median of the values of key $1; empty when there are none.
median() {
  local values=${sample[$1]:-}
  [ -n "$values" ] || return 0
  tr ' ' '\n' <<<"$values" | grep -v '^$' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs "$@" in folder $1 under GNU time; output in $work/last.log, wall
# seconds and peak kilobytes in $wall and $rss (GNU time's, to 10 ms), and
# the wall seconds to the microsecond in $wall_fine. Returns the command's
# status.
timed() {
  local dir=$1
  shift
  local status=0 start end
  start=$EPOCHREALTIME
  (cd "$dir" && /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/last.log" 2>&1) || status=$?
  end=$EPOCHREALTIME
  wall_fine=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
           for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  return $status
}

# zym3d's own trace time: the sum of its "rendered in %lds%ldms" lines.
zym_trace() {
  sed -n 's/^ *rendered in \([0-9]*\)s\([0-9]*\)ms$/\1 \2/p' "$work/last.log" |
    awk '{ s += $1 + $2 / 1000 } END { printf "%.3f\n", s }'
}
# POV-Ray's "Parse Time" or "Trace Time" in seconds.
pov_time() {
  sed -n "s/^ *$1 Time:.*(\([0-9.]*\) seconds).*/\1/p" "$work/last.log" | head -n1
}

# POV-Ray as bench/peers/README.md runs it; $4 x $5 pixels.
run_pov() { # scene-folder pov-file threads width height key
  timed "$work/$1" povray -D "+I$2" +FB +Oout.bmp +Q9 File_Gamma=1.0 "+W$4" "+H$5" \
    +A0.0 +AM1 +R2 +J1.0 "+WT$3" || { say "POV-Ray failed on $1:"; tail -n5 "$work/last.log" >&2; exit 1; }
  add "$6.pov.wall" "$wall"
  add "$6.pov.rss" "$rss"
  add "$6.pov.parse" "$(pov_time Parse)"
  add "$6.pov.trace" "$(pov_time Trace)"
}

# zym3d in folder $1 with $2 threads; key $3. Returns 1 when the job failed.
run_zym() {
  # shellcheck disable=SC2046 # the thread option is one word pair or nothing
  if ! timed "$work/$1" "$zym3d" --batch $(zym_thread_args "$2"); then
    zym_error=$(grep -v '^Rendering completed\.$' "$work/last.log" | tail -n1)
    return 1
  fi
  local trace
  trace=$(zym_trace)
  add "$3.zym.wall" "$wall"
  add "$3.zym.rss" "$rss"
  add "$3.zym.trace" "$trace"
  # Start-up: everything but the trace (process, script, meshes and their
  # trees, and the frame's file).
  add "$3.zym.startup" "$(awk -v w="$wall_fine" -v t="$trace" 'BEGIN { printf "%.4f", w - t }')"
}

# --- The meshes ---------------------------------------------------------------
# The mesh scenes that zym3d can render; the others keep only POV-Ray's rows.
mesh_scenes=()
pov_mesh_scenes=() # the mesh scenes that POV-Ray renders
declare -A faces # scene -> mesh faces
declare -A cache # scene -> its BSP cache file, relative to its folder

# The scene $1 without its mesh (only Object0, the plane), for both
# renderers: the baseline for the memory a mesh face costs. $2: the .pov.
make_baseline() {
  local s=$1 pov=$2
  mkdir "$work/$s-baseline"
  sed 's/^Objects = 2$/Objects = 1/' "$work/$s/scene.scn" >"$work/$s-baseline/scene.scn"
  sed '/^#include ".*_mesh2\.inc"$/d; /^object { MESH /d' "$work/$s/$pov" >"$work/$s-baseline/$pov"
  if ! grep -q '^Objects = 1$' "$work/$s-baseline/scene.scn" || grep -q 'MESH' "$work/$s-baseline/$pov"; then
    say "$s: cannot take the mesh out of its scenes; its bytes-per-face rows are skipped"
    rm -rf "${work:?}/$s-baseline"
  fi
}

# Checks that zym3d renders scene $1 (a first run, whose cache is then removed).
probe_mesh() {
  local s=$1
  cache[$s]=$(sed -n 's/^cache *= *\([^ \r]*\).*/\1/p' "$work/$s/scene.scn" | head -n1)
  if run_zym "$s" 1 probe; then
    mesh_scenes+=("$s")
  else
    say "zym3d cannot render $s yet (\"$zym_error\"): zym3d's $s rows are skipped"
  fi
  rm -f "$work/$s/${cache[$s]}" "$work/$s"/*.bmp
}

if ! wanted bunny; then
  bunny_ok=0
elif [ -z "$asc2zym" ] || [ ! -f "$bunny_asc" ]; then
  say "no asc2zym or no stanford-bunny.asc: zym3d's bunny rows are skipped"
  bunny_ok=0
else
  # No material.lib beside it: the answers file gives the one material.
  bunny_ok=1
  (cd "$work/bunny" && "$asc2zym" "$bunny_asc" bunny.zym <material-answers.txt >"$work/asc2zym.log" 2>&1) ||
    { bunny_ok=0; say "asc2zym failed: $(tail -n1 "$work/asc2zym.log")"; }
  faces[bunny]=$(sed -n 's/.*Reading faces (\([0-9]*\)).*/\1/p' "$work/asc2zym.log" | head -n1)
fi
wanted bunny && make_baseline bunny bunny.pov
[ $bunny_ok -eq 0 ] || probe_mesh bunny
# POV-Ray's bunny, made here from the OBJ.
if ! wanted bunny; then
  :
elif ! command -v python3 >/dev/null 2>&1 || [ ! -f "$bunny_obj" ]; then
  say "no python3 or no stanford-bunny.obj: POV-Ray's bunny rows are skipped"
elif ! python3 "$root/bench/make_mesh2.py" "$bunny_obj" "$work/bunny/bunny_mesh2.inc" bunny 200 \
  >"$work/make_mesh2.log" 2>&1; then
  say "make_mesh2.py failed: $(tail -n1 "$work/make_mesh2.log")"
else
  pov_mesh_scenes+=(bunny)
fi

# The large meshes, made here for both renderers by the script that
# follows the scene's name ($1), which ends "N vertices, M faces".
declare -A made # large-mesh scene -> 1 when its mesh files were made
make_large() {
  local s=$1
  shift
  wanted "$s" || return 0
  if ! "$@" >"$work/make-$s.log" 2>&1; then
    say "${2##*/} failed on $s: $(tail -n1 "$work/make-$s.log")"
    return 0
  fi
  made[$s]=1
  faces[$s]=$(sed -n 's/^[0-9]* vertices, \([0-9]*\) faces$/\1/p' "$work/make-$s.log")
  pov_mesh_scenes+=("$s")
  make_baseline "$s" "$s.pov"
  probe_mesh "$s"
}
if ! command -v python3 >/dev/null 2>&1; then
  say "no python3: the igea, igea-1m and knot rows are skipped"
else
  if [ ! -f "$igea_ply" ]; then
    say "no igea.ply: the igea and igea-1m rows are skipped"
  else
    make_large igea python3 "$root/bench/make_igea.py" "$igea_ply" "$work/igea"
    # Each face split into four: 1,074,744 faces on the same surface.
    make_large igea-1m python3 "$root/bench/make_igea.py" --subdivide 1 "$igea_ply" "$work/igea-1m"
  fi
  make_large knot python3 "$root/bench/make_knot.py" "$work/knot"
fi

has_mesh() { [[ " ${mesh_scenes[*]} " == *" $1 "* ]]; }

# --- The runs -----------------------------------------------------------------
# Interleaved, so that a slow spell of the machine hits both renderers.
for ((r = 1; r <= runs; ++r)); do
  say "run $r of $runs"
  for t in 1 "$cores"; do
    ! wanted primitives || run_pov primitives primitives.pov "$t" 640 480 "prim.$t"
    for s in "${pov_mesh_scenes[@]}"; do
      run_pov "$s" "$s.pov" "$t" 640 480 "$s.$t"
    done
  done
  for s in "${pov_mesh_scenes[@]}"; do
    [ ! -d "$work/$s-baseline" ] || run_pov "$s-baseline" "$s.pov" 1 640 480 "$s.base.1"
  done
  for t in "${zym_threads[@]}"; do
    ! wanted primitives || run_zym primitives "$t" "prim.$t" || { say "zym3d failed on primitives: $zym_error"; exit 1; }
    for s in "${mesh_scenes[@]}"; do
      rm -f "$work/$s/${cache[$s]}"
      run_zym "$s" "$t" "$s.first.$t" || { say "zym3d failed on $s: $zym_error"; exit 1; }
      run_zym "$s" "$t" "$s.cached.$t" || { say "zym3d failed on $s: $zym_error"; exit 1; }
    done
  done
  for s in "${mesh_scenes[@]}"; do
    [ -d "$work/$s-baseline" ] || continue
    run_zym "$s-baseline" 1 "$s.base.1" || { say "zym3d failed on the $s baseline: $zym_error"; exit 1; }
  done
done

# Parallel efficiency at 1280x960: trace time on 1 thread over N times the
# trace time on N threads, on the primitives and (cached) on the bunny, at 8
# threads and at every core. Beside it the machine's own share: N copies of a
# one-thread render started at once, the CPU time each takes against one
# render alone (a shared or frequency-scaled machine slows every process).
eff_threads=()
if [ $do_efficiency -eq 1 ] && [ ${#zym_threads[@]} -gt 1 ]; then
  say "1280x960 runs for the parallel efficiency"
  eff_threads=(1)
  [ "$cores" -le 8 ] || eff_threads+=(8)
  eff_threads+=("$cores")
  eff_scenes=(primitives)
  has_mesh bunny && eff_scenes+=(bunny)
  for s in "${eff_scenes[@]}"; do
    mkdir "$work/large-$s"
    cp -r "$work/$s/." "$work/large-$s/"
    rm -f "$work/large-$s"/*.bmp
    sed -i 's/^Resolution = .*/Resolution = 1280, 960/' "$work/large-$s/scene.scn"
    # The tree cache made here first: every timed bunny run reads it.
    [ "$s" = primitives ] || run_zym "large-$s" 1 "large-$s.probe" || { say "zym3d failed at 1280x960 on $s: $zym_error"; exit 1; }
    for ((r = 1; r <= runs; ++r)); do
      for t in "${eff_threads[@]}"; do
        run_zym "large-$s" "$t" "large-$s.$t" || { say "zym3d failed at 1280x960 on $s: $zym_error"; exit 1; }
        run_pov "large-$s" "$s.pov" "$t" 1280 960 "large-$s.$t"
      done
    done
  done
  # The machine: copies of the primitives at 640x480 on one thread each.
  say "$((cores < 8 ? cores : 8)) one-thread renders at once"
  copies=$((cores < 8 ? cores : 8))
  for ((i = 1; i <= copies; ++i)); do
    mkdir "$work/copy-$i"
    cp "$work/primitives/scene.scn" "$work/copy-$i/"
  done
  (cd "$work/copy-1" && /usr/bin/time -f '%U' -o "$work/alone.txt" "$zym3d" --batch --threads 1 >/dev/null 2>&1)
  for ((i = 1; i <= copies; ++i)); do
    (cd "$work/copy-$i" && /usr/bin/time -f '%U' -o "$work/copy-$i.txt" "$zym3d" --batch --threads 1 >/dev/null 2>&1) &
  done
  wait
  machine_share=$(cat "$work"/copy-*.txt | awk -v a="$(cat "$work/alone.txt")" '{ s += $1 } END { if (a > 0) printf "%.0f%%", 100 * a * NR / s }')
elif [ $do_efficiency -eq 1 ]; then
  efficiency_note="skipped: zym3d has no --threads yet"
fi

# The mesh benchmark: tree build, cache read and camera rays on the bunny.
declare -A meshb
if ! wanted bunny; then
  :
elif [ -n "$mesh_bench" ]; then
  say "mesh benchmark"
  "$mesh_bench" --benchmark_format=json >"$work/mesh.json" 2>/dev/null
  # One "key": value per line; a benchmark's fields follow its "name".
  while read -r name seconds items; do
    meshb[$name.seconds]=$seconds
    meshb[$name.items]=$items
  done < <(awk -F': ' '
      function flush() { if (name != "") printf "%s %.4f %s\n", name, real * scale, items }
      /"name":/ { flush(); name = $2; gsub(/[",]/, "", name); real = 0; items = ""; scale = 1 }
      /"real_time":/ { real = $2; gsub(/,/, "", real) }
      /"time_unit":/ { u = $2; gsub(/[", ]/, "", u); scale = u == "ns" ? 1e-9 : u == "us" ? 1e-6 : u == "ms" ? 1e-3 : 1 }
      /"items_per_second":/ { items = $2; gsub(/,/, "", items) }
      END { flush() }' "$work/mesh.json")
else
  say "no mesh_bench: tree build, cache read and primary-ray rows are skipped"
fi

# --- The table ----------------------------------------------------------------
ratio() { # a b -> a / b, or "–"
  if [ -n "$1" ] && [ -n "$2" ]; then awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "–" }'; else echo "–"; fi
}
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
or_dash() { if [ -n "${1:-}" ]; then echo "$1"; else echo "–"; fi; }
row() { echo "| $1 | $(or_dash "$2") | $(or_dash "$3") | $4 | $5 |"; }

echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $cores cores (nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), load average $load_start at the start and $(cut -d' ' -f1-3 /proc/loadavg) at the end; zym3d $commit; $("$(command -v povray)" --version 2>&1 | grep -m1 -oE 'POV-Ray [0-9]+(\.[0-9]+)*' || echo POV-Ray); median of $runs runs; 640x480, 2x2 samples."
echo
echo "| measure (seconds unless noted) | zym3d | POV-Ray | zym3d / POV-Ray | target |"
echo "|---|---|---|---|---|"
for t in 1 "$cores"; do
  wanted primitives || continue
  th="$t thread"; [ "$t" -eq 1 ] || th="$t threads"
  zt=$(median "prim.$t.zym.trace"); pt=$(median "prim.$t.pov.trace")
  zw=$(median "prim.$t.zym.wall"); pw=$(median "prim.$t.pov.wall")
  if [ -z "$zt" ]; then
    row "primitives, $th: trace" "skipped" "$pt" "–" "≤ 0.45"
  else
    row "primitives, $th: trace" "$zt" "$pt" "$(ratio "$zt" "$pt")" "≤ 0.45"
    row "primitives, $th: whole process" "$zw" "$pw" "$(ratio "$zw" "$pw")" ""
  fi
done
for t in 1 "$cores"; do
  wanted bunny || continue
  th="$t thread"; [ "$t" -eq 1 ] || th="$t threads"
  pp=$(median "bunny.$t.pov.parse"); pt=$(median "bunny.$t.pov.trace")
  pw=$(median "bunny.$t.pov.wall")
  ppt=""; [ -n "$pp" ] && ppt=$(sum "$pp" "$pt")
  zf=$(median "bunny.first.$t.zym.wall"); zc=$(median "bunny.cached.$t.zym.wall")
  zct=$(median "bunny.cached.$t.zym.trace")
  if [ -z "$zf" ]; then
    row "bunny, $th: POV-Ray parse + trace (zym3d skipped)" "" "$ppt" "–" ""
    continue
  fi
  row "bunny, $th: first run, tree built (zym3d whole process; POV-Ray parse + trace)" "$zf" "$ppt" "$(ratio "$zf" "$ppt")" "≤ 1.0"
  row "bunny, $th: cached run (zym3d whole process; POV-Ray parse + trace)" "$zc" "$ppt" "$(ratio "$zc" "$ppt")" "≤ 0.5"
  row "bunny, $th: cached run, trace" "$zct" "$pt" "$(ratio "$zct" "$pt")" "≤ 0.45"
  row "bunny, $th: cached run, whole process" "$zc" "$pw" "$(ratio "$zc" "$pw")" ""
done
if [ -n "${meshb[BM_PrimaryRays.items]:-}" ]; then
  mrays=$(awk -v v="${meshb[BM_PrimaryRays.items]}" 'BEGIN { printf "%.2f", v / 1e6 }')
  row "bunny primary rays, million per second per thread (camera rays only)" "$mrays" "" "–" "≥ 5 (BVH library: 15.7)"
  row "bunny tree build (top levels built in parallel)" "${meshb[BM_BuildTree.seconds]:-}" "" "–" "(BVH library: 0.03)"
  row "bunny tree read from its cache" "${meshb[BM_ReadTreeFromCache.seconds]:-}" "" "–" ""
fi
if [ ${#eff_threads[@]} -gt 0 ]; then
  # With the two medians beside it, so that a figure at the target's edge
  # can be read exactly: 1-thread trace / N-thread trace, in seconds.
  eff() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { if (a != "" && b > 0) printf "%.1f%% (%.3f / %.3f)", 100 * a / (n * b), a, b; else print "–" }'; }
  for s in "${eff_scenes[@]}"; do
    for t in "${eff_threads[@]:1}"; do
      row "parallel efficiency, 1280x960, $s, $t threads (trace)" \
        "$(eff "$(median "large-$s.1.zym.trace")" "$(median "large-$s.$t.zym.trace")" "$t")" \
        "$(eff "$(median "large-$s.1.pov.trace")" "$(median "large-$s.$t.pov.trace")" "$t")" "–" "≥ 90% at 8"
    done
  done
  row "the machine: $copies one-thread renders at once, CPU time of one alone over each one's (mean)" "$machine_share" "" "–" ""
else
  row "parallel efficiency, 1280x960" "$efficiency_note" "" "–" "≥ 90%"
fi
zr=$(median "prim.1.zym.rss"); pr=$(median "prim.1.pov.rss")
! wanted primitives || row "primitives, 1 thread: peak memory (MB)" "$([ -n "$zr" ] && awk -v k="$zr" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "$([ -n "$pr" ] && awk -v k="$pr" 'BEGIN { printf "%.1f", k / 1024 }')" "$(ratio "$zr" "$pr")" ""
br=$(median "bunny.cached.1.zym.rss"); pbr=$(median "bunny.1.pov.rss")
if [ -n "$br" ]; then
  row "bunny, 1 thread: peak memory (MB)" "$(awk -v k="$br" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$(awk -v k="$pbr" 'BEGIN { printf "%.1f", k / 1024 }')" "$(ratio "$br" "$pbr")" ""
  base=$(median "bunny.base.1.zym.rss")
  if [ -n "${faces[bunny]:-}" ] && [ -n "$base" ]; then
    row "bunny: memory per mesh face (bytes; peak above the scene without the mesh)" \
      "$(awk -v a="$br" -v b="$base" -v f="${faces[bunny]}" 'BEGIN { printf "%.0f", (a - b) * 1024 / f }')" "" "–" "≤ 400"
  fi
fi

# --- Per scene ----------------------------------------------------------------
# Trace: zym3d's cached run on the meshes. Start-up: zym3d's whole process
# less its trace, against POV-Ray's parse: on the first run (no cache file:
# the tree is built and written) and on the cached run (the tree read back).
# Bytes per face: peak memory on 1 thread above the same scene without the
# mesh, over the mesh's faces. Targets: issue 16; for the meshes of a million
# faces and more, issue 27.
fixed() { if [ -n "$1" ]; then awk -v v="$1" 'BEGIN { printf "%.3f", v }'; fi; }
per_face() { # peak, baseline peak (kB), faces -> bytes per face, or nothing
  if [ -n "$1" ] && [ -n "$2" ] && [ -n "$3" ]; then
    awk -v a="$1" -v b="$2" -v f="$3" 'BEGIN { printf "%.0f", (a - b) * 1024 / f }'
  fi
}
echo
echo "Per scene: trace (zym3d from its cache on the meshes), start-up (zym3d's whole process less its trace: on the first run the tree built and no cache file, on the cached run the tree read back; POV-Ray's parse) and peak memory per mesh face on 1 thread above the same scene without the mesh."
echo
echo "| scene | measure (seconds unless noted) | zym3d | POV-Ray | zym3d / POV-Ray | target |"
echo "|---|---|---|---|---|---|"
for s in "${all_scenes[@]}"; do
  wanted "$s" || continue
  label="$s (${faces[$s]:-?} faces)"
  first_target=""; cached_target=""
  case $s in
  primitives) k=prim; label=primitives; trace_target="≤ 0.45" ;;
  bunny) k=bunny; trace_target="≤ 0.45" ;;
  igea) k=igea; trace_target="≤ 0.45"; first_target="≤ 0.3" ;;
  igea-1m) k=$s; trace_target="≤ 0.5" ;;
  knot) k=$s; trace_target="≤ 0.5"; cached_target="≤ 0.1" ;;
  esac
  if [ "$s" != primitives ] && [ "$s" != bunny ] && [ -z "${made[$s]:-}" ]; then
    echo "| $s | skipped (no python3 or no igea.ply, or its script failed) | – | – | – | |"
    continue
  fi
  zk=$k; [ "$s" = primitives ] || zk=$k.cached
  for t in 1 "$cores"; do
    th="$t thread"; [ "$t" -eq 1 ] || th="$t threads"
    zt=$(median "$zk.$t.zym.trace"); pt=$(median "$k.$t.pov.trace")
    [ -n "$zt" ] || zt=skipped
    echo "| $label | trace, $th | $zt | $(or_dash "$pt") | $(ratio "${zt#skipped}" "$pt") | $trace_target |"
  done
  runs_of_startup=(first)
  [ "$s" = primitives ] || runs_of_startup+=(cached)
  for r in "${runs_of_startup[@]}"; do
    for t in 1 "$cores"; do
      th="$t thread"; [ "$t" -eq 1 ] || th="$t threads"
      if [ "$s" = primitives ]; then
        zs=$(fixed "$(median "prim.$t.zym.startup")")
      else
        zs=$(fixed "$(median "$k.$r.$t.zym.startup")")
      fi
      pp=$(median "$k.$t.pov.parse")
      [ -n "$zs" ] || zs=skipped
      if [ "$r" = first ]; then
        what="first-run start-up, $th (zym3d: all but the trace; POV-Ray: parse)"; target=$first_target
      else
        what="cached start-up, $th (zym3d: all but the trace, the tree from its cache; POV-Ray: parse)"; target=$cached_target
      fi
      echo "| $label | $what | $zs | $(or_dash "$pp") | $(ratio "${zs#skipped}" "$pp") | $target |"
    done
  done
  [ "$s" != primitives ] || continue
  pb=$(per_face "$(median "$k.1.pov.rss")" "$(median "$k.base.1.pov.rss")" "${faces[$s]:-}")
  for r in first cached; do
    zb=$(per_face "$(median "$k.$r.1.zym.rss")" "$(median "$k.base.1.zym.rss")" "${faces[$s]:-}")
    [ "$r" = first ] && what="first run" || what="cached run"
    echo "| $label | peak bytes per face (zym3d: $what) | $(or_dash "$zb") | $(or_dash "$pb") | $(ratio "$zb" "$pb") | ≤ 300 |"
  done
done

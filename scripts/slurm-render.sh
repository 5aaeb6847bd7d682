#!/usr/bin/env bash
# Renders a zym3d animation as a Slurm job array: array task i renders the
# i-th piece of FRAMES_PER_TASK frames, with --jitter-from-start, so the
# frames equal those of one whole render byte for byte. The scene folder
# (scene.scn, its textures and meshes) must be on a file system every node
# sees; each task writes its frames and its log into that folder.
#
# Every task renders with --resume: a frame already complete in the folder
# is kept. A task that Slurm requeues (its node died) therefore renders only
# what its earlier attempt left undone, and so does a job submitted again;
# to render a changed scene anew, remove its old frames first. A requeued
# task's log (zym3d-JOB_TASK.out) goes on below its earlier attempts'.
#
# Submit with one array task per piece, e.g. 100 frames in pieces of 10:
#
#   sbatch --array=0-9 scripts/slurm-render.sh /shared/anim 10
#
# or let the script submit itself once it knows the frame count:
#
#   scripts/slurm-render.sh --submit /shared/anim 10 [sbatch options...]
#
# With --tiles COLSxROWS every frame is also cut into COLS x ROWS tiles, each
# rendered by a task of its own (zym3d --region), and a second job, started
# when every task of the array has ended well, joins each frame's tiles into
# the frame (zym3d --join): COLS x ROWS tasks per piece, task i rendering
# tile i mod (COLS x ROWS) of piece i div (COLS x ROWS), tiles numbered row
# by row from the top left. Tile (c, r) holds columns c*W/COLS to
# (c+1)*W/COLS - 1 and rows r*H/ROWS to (r+1)*H/ROWS - 1 of the W x H frame
# (whole numbers, rounded down). The tiles stay in the scene folder beside
# the joined frames. One large frame over 16 nodes:
#
#   scripts/slurm-render.sh --submit --tiles 4x4 /shared/still 1 [sbatch options...]
#
# Without --submit, submit the join yourself once the array (job A) is done:
#
#   sbatch --array=0-15 scripts/slurm-render.sh --tiles 4x4 /shared/still 1
#   sbatch --dependency=afterok:A scripts/slurm-render.sh --join --tiles 4x4 /shared/still
#
# Arguments: [--submit] [--tiles COLSxROWS] SCENE_FOLDER FRAMES_PER_TASK, or
# --join --tiles COLSxROWS SCENE_FOLDER. Environment: ZYM3D (the program,
# default zym3d on the PATH), THREADS (passed as --threads; default the CPUs
# Slurm gave the task, SLURM_CPUS_PER_TASK, or 1).
#
# A mesh's BSP cache is written by the first process that builds it; render
# one frame first (zym3d --batch --last-frame 0) so that the tasks only read
# it, instead of all building it at once.
#SBATCH --job-name=zym3d
#SBATCH --output=zym3d-%A_%a.out
#SBATCH --open-mode=append
#SBATCH --cpus-per-task=1
set -euo pipefail

usage() {
  echo "usage: $0 [--submit] [--tiles COLSxROWS] SCENE_FOLDER FRAMES_PER_TASK [sbatch options...]" >&2
  echo "       $0 --join --tiles COLSxROWS SCENE_FOLDER" >&2
  exit 2
}
fail() {
  echo "$0: $*" >&2
  exit 2
}

submit=0 join=0 tiles=""
while [ $# -gt 0 ]; do
  case $1 in
  --submit) submit=1 ;;
  --join) join=1 ;;
  --tiles)
    [ $# -ge 2 ] || usage
    tiles=$2
    shift
    ;;
  --tiles=*) tiles=${1#--tiles=} ;;
  *) break ;;
  esac
  shift
done
if [ $join -eq 1 ]; then
  [ $# -eq 1 ] && [ -n "$tiles" ] && [ $submit -eq 0 ] || usage
  scene=$1
  shift
else
  [ $# -ge 2 ] || usage
  scene=$1
  per_task=$2
  shift 2
  case $per_task in '' | *[!0-9]* | 0) usage ;; esac
fi
[ -f "$scene/scene.scn" ] || fail "no scene.scn in $scene"

# The animation's frame count: the "frames" key of the script's Render
# section (names match without regard to case).
frame_count() {
  awk -F'=' '
    /^[ \t]*\[/ { section = tolower($0); gsub(/[ \t\[\]]/, "", section); next }
    section == "render" {
      key = tolower($1); gsub(/[ \t]/, "", key)
      if (key == "frames") { value = $2; sub(/[ \t]*#.*/, "", value); gsub(/[ \t]/, "", value); print int(value); exit }
    }' "$1/scene.scn"
}

# The frame's size: the two values of the "Resolution" key, as "W H".
resolution() {
  awk -F'=' '
    /^[ \t]*\[/ { section = tolower($0); gsub(/[ \t\[\]]/, "", section); next }
    section == "render" {
      key = tolower($1); gsub(/[ \t]/, "", key)
      if (key == "resolution") {
        value = $2; sub(/[ \t]*#.*/, "", value); split(value, side, ",")
        print int(side[1]), int(side[2]); exit
      }
    }' "$1/scene.scn"
}

# With --tiles: the grid (cols, rows) and the frame's size (width, height),
# every tile at least one pixel.
cols=1 rows=1
if [ -n "$tiles" ]; then
  [[ $tiles =~ ^([1-9][0-9]*)x([1-9][0-9]*)$ ]] || fail "--tiles takes COLSxROWS, such as 4x2: '$tiles'"
  cols=${BASH_REMATCH[1]}
  rows=${BASH_REMATCH[2]}
  read -r width height < <(resolution "$scene") || true
  [ -n "${width:-}" ] && [ "$width" -gt 0 ] && [ "$height" -gt 0 ] ||
    fail "no Resolution in $scene/scene.scn"
  [ "$cols" -le "$width" ] && [ "$rows" -le "$height" ] ||
    fail "$tiles tiles do not fit a frame of ${width}x$height pixels"
fi

# Region "X0,Y0,X1,Y1" of tile number `$1` (row by row from the top left).
region_of() {
  local c=$(($1 % cols)) r=$(($1 / cols))
  echo "$((c * width / cols)),$((r * height / rows)),$(((c + 1) * width / cols)),$(((r + 1) * height / rows))"
}

if [ $submit -eq 1 ]; then
  frames=$(frame_count "$scene")
  if [ -z "$frames" ] || [ "$frames" -le 0 ]; then
    fail "no frame count in $scene/scene.scn"
  fi
  tasks=$(((frames + per_task - 1) / per_task))
  if [ -z "$tiles" ]; then
    exec sbatch --array=0-$((tasks - 1)) "$@" "$0" "$scene" "$per_task"
  fi
  # The tiles' array, then the join once every tile is there.
  parsable=0
  for option in "$@"; do [ "$option" = --parsable ] && parsable=1; done
  array=$(sbatch --parsable --array=0-$((tasks * cols * rows - 1)) "$@" \
    "$0" --tiles "$tiles" "$scene" "$per_task")
  array=${array%%;*}
  joined=$(sbatch --parsable --dependency=afterok:"$array" --job-name=zym3d-join \
    --output=zym3d-%j-join.out "$@" "$0" --join --tiles "$tiles" "$scene")
  joined=${joined%%;*}
  if [ $parsable -eq 1 ]; then
    printf '%s\n%s\n' "$array" "$joined"
  else
    echo "Submitted batch job $array (the tiles)"
    echo "Submitted batch job $joined (joins the tiles when every tile is done)"
  fi
  exit 0
fi

zym3d=${ZYM3D:-zym3d}

# A task (or the join) that Slurm requeued runs this script again from the
# top, its log appended to the earlier attempts' (--open-mode=append above):
# its first line says which attempt it is.
attempt=$((${SLURM_RESTART_COUNT:-0} + 1))
again=""
[ "$attempt" -eq 1 ] || again=", attempt $attempt"

if [ $join -eq 1 ]; then
  [ -z "$again" ] || echo "join on $(hostname)$again"
  # Every frame whose first tile is there, joined from all its tiles.
  size=${width}x$height
  first_tile=".tile-$(region_of 0)-of-$size"
  count=0 failed=0
  while IFS= read -r -d '' tile; do
    frame=${tile/"$first_tile"/}
    names=()
    for ((t = 0; t < cols * rows; ++t)); do
      names+=("${tile/"$first_tile"/.tile-$(region_of "$t")-of-$size}")
    done
    if "$zym3d" --join "$frame" "${names[@]}"; then
      echo "joined $frame from ${#names[@]} tiles"
      count=$((count + 1))
    else
      failed=$((failed + 1))
    fi
  done < <(find "$scene" -type f -name "*$first_tile*" -print0 | sort -z)
  echo "$count frames joined, $failed failed"
  [ $count -gt 0 ] || fail "no tile named *$first_tile* in $scene"
  [ $failed -eq 0 ] || exit 1
  exit 0
fi

# One array task: frames first .. last of the animation, or one tile of them.
task=${SLURM_ARRAY_TASK_ID:?"run this with sbatch --array (or use --submit)"}
piece=$((task / (cols * rows)))
first=$((piece * per_task))
last=$((first + per_task - 1))
frames=$(frame_count "$scene")
# The last piece ends with the animation (zym3d would correct it, with a log line).
if [ -n "$frames" ] && [ "$last" -ge "$frames" ]; then
  last=$((frames - 1))
fi

# The frame threads: as many as the CPUs Slurm gave the task, so that the
# tasks sharing a node do not crowd each other's cores.
threads=${THREADS:-${SLURM_CPUS_PER_TASK:-1}}
args=(--batch -C "$scene" --first-frame "$first" --last-frame "$last" --jitter-from-start
  --resume --threads "$threads")
if [ -n "$tiles" ]; then
  tile=$((task % (cols * rows)))
  region=$(region_of "$tile")
  args+=(--region "$region")
  echo "task $task on $(hostname): frames $first to $last, tile $((tile % cols)),$((tile / cols)) of $tiles (region $region), $threads threads$again"
else
  echo "task $task on $(hostname): frames $first to $last, $threads threads$again"
fi
exec "$zym3d" "${args[@]}"

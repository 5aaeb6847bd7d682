#!/usr/bin/env bash
# Renders a zym3d animation as a Slurm job array: array task i renders the
# i-th piece of FRAMES_PER_TASK frames, with --jitter-from-start, so the
# frames equal those of one whole render byte for byte. The scene folder
# (scene.scn, its textures and meshes) must be on a file system every node
# sees; each task writes its frames and its log into that folder.
#
# Submit with one array task per piece, e.g. 100 frames in pieces of 10:
#
#   sbatch --array=0-9 scripts/slurm-render.sh /shared/anim 10
#
# or let the script submit itself once it knows the frame count:
#
#   scripts/slurm-render.sh --submit /shared/anim 10 [sbatch options...]
#
# Arguments: SCENE_FOLDER FRAMES_PER_TASK. Environment: ZYM3D (the program,
# default zym3d on the PATH), THREADS (passed as --threads; default the CPUs
# Slurm gave the task, SLURM_CPUS_PER_TASK, or 1).
#
# A mesh's BSP cache is written by the first process that builds it; render
# one frame first (zym3d --batch --last-frame 0) so that the tasks only read
# it, instead of all building it at once.
#SBATCH --job-name=zym3d
#SBATCH --output=zym3d-%A_%a.out
#SBATCH --cpus-per-task=1
set -euo pipefail

usage() {
  echo "usage: $0 [--submit] SCENE_FOLDER FRAMES_PER_TASK [sbatch options...]" >&2
  exit 2
}

submit=0
if [ "${1:-}" = "--submit" ]; then
  submit=1
  shift
fi
[ $# -ge 2 ] || usage
scene=$1
per_task=$2
shift 2
case $per_task in '' | *[!0-9]* | 0) usage ;; esac
[ -f "$scene/scene.scn" ] || { echo "$0: no scene.scn in $scene" >&2; exit 2; }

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

if [ $submit -eq 1 ]; then
  frames=$(frame_count "$scene")
  if [ -z "$frames" ] || [ "$frames" -le 0 ]; then
    echo "$0: no frame count in $scene/scene.scn" >&2
    exit 2
  fi
  tasks=$(((frames + per_task - 1) / per_task))
  exec sbatch --array=0-$((tasks - 1)) "$@" "$0" "$scene" "$per_task"
fi

# One array task: frames first .. last of the animation.
task=${SLURM_ARRAY_TASK_ID:?"run this with sbatch --array (or use --submit)"}
zym3d=${ZYM3D:-zym3d}
first=$((task * per_task))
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
  --threads "$threads")
echo "task $task on $(hostname): frames $first to $last, $threads threads"
exec "$zym3d" "${args[@]}"

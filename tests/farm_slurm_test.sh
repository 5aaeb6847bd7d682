#!/usr/bin/env bash
# A real farm: a one-machine Slurm cluster (munged, slurmctld and slurmd,
# started here as root) renders an example animation as a job array through
# scripts/slurm-render.sh --submit, and every frame must equal one whole
# render byte for byte; then again with every frame cut into tiles
# (--tiles), rendered by the tasks and joined by a second job.
#   farm_slurm_test.sh ZYM3D SLURM_RENDER_SCRIPT EXAMPLE_FOLDER
# Everything the cluster keeps (key, sockets, configuration, state, spool,
# logs) lives in a scratch folder of this test's own, the daemons listen on
# ports that were free a moment before, and they are stopped by the process
# ids this script started them with. Exit status 77 (skipped), with the
# reason, where the daemons cannot start: not root, Slurm or MUNGE not
# installed (scripts/install-deps.sh installs slurm-wlm and munge), or a
# daemon that ends or never becomes ready.
set -euo pipefail

# Absolute paths: the array tasks run in the scene folder.
zym3d=$(realpath "$1")
render_script=$(realpath "$2")
example=$(realpath "$3")
per_task=5 # frames per array task: 12 frames give pieces of 5, 5 and 2
cpus=2     # --cpus-per-task, and so --threads, of every task
tiles=2x2       # the tile case: every frame in four tiles,
tile_per_task=6 # in pieces of 6 frames: 8 array tasks

# The daemons live in sbin, which a plain PATH may lack.
PATH=$PATH:/usr/sbin:/sbin

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "slurmd must run as root to start jobs"
for tool in munged slurmctld slurmd sbatch squeue sinfo scontrol scancel; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is not installed (scripts/install-deps.sh installs the Debian packages slurm-wlm and munge)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zym3d-slurm-XXXXXX")
chmod 755 "$work"
job="" # the ids of the jobs queued or running, space-separated
daemons=() # pids of the daemons, in the order started

# Stops what this test started, by pid, newest first: a job still running,
# then slurmd, slurmctld and munged; a daemon that does not end on TERM
# within ten seconds is killed.
stop_cluster() {
  if [ -n "$job" ]; then
    # shellcheck disable=SC2086 # one word per job id
    scancel $job >/dev/null 2>&1 || true
  fi
  local i pid n
  for ((i = ${#daemons[@]} - 1; i >= 0; --i)); do
    pid=${daemons[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for ((n = 0; n < 100; ++n)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
cleanup() {
  stop_cluster
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The last lines of the daemons' logs, for a skip or a failure.
logs() {
  local f
  for f in "$work"/log/*; do
    [ -s "$f" ] || continue
    echo "--- ${f##*/}"
    tail -n 15 "$f"
  done
}

# A port nothing on this machine listens on: a connection to it is refused.
# Slurm binds its ports on every address; picking at random keeps two runs of
# this test at once apart.
taken_ports=()
free_port() {
  local port tries
  for ((tries = 0; tries < 200; ++tries)); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    [[ " ${taken_ports[*]} " == *" $port "* ]] && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      taken_ports+=("$port")
      echo "$port"
      return 0
    fi
  done
  skip "found no free port for the Slurm daemons"
}

# Polls `condition` (a command) ten times a second for up to `seconds`.
wait_for() {
  local seconds=$1 n
  shift
  for ((n = 0; n < seconds * 10; ++n)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
alive() { kill -0 "$1" 2>/dev/null; }

mkdir -m 755 "$work/munge" "$work/log" "$work/state" "$work/spool"
mkdir -m 700 "$work/key"
head -c 1024 /dev/urandom >"$work/key/munge.key"
chmod 400 "$work/key/munge.key"

# MUNGE signs every message between the Slurm pieces; this munged serves
# this test's cluster alone, on a socket in the scratch folder.
socket=$work/munge/munge.socket
munged --foreground --force --socket="$socket" --key-file="$work/key/munge.key" \
  --log-file="$work/log/munged.log" --pid-file="$work/munge/munged.pid" \
  --seed-file="$work/munge/munged.seed" >"$work/log/munged.out" 2>&1 &
daemons+=($!)
wait_for 10 test -S "$socket" || { logs; skip "munged did not start"; }

host=$(hostname -s)
ctld_port=$(free_port)
slurmd_port=$(free_port)
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=zym3dtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
ReturnToService=2
SlurmUser=root
SlurmdUser=root
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmdSpoolDir=$work/spool
StateSaveLocation=$work/state
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=farm Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF

slurmctld -D -f "$SLURM_CONF" >"$work/log/slurmctld.out" 2>&1 &
daemons+=($!)
slurmd -D -f "$SLURM_CONF" >"$work/log/slurmd.out" 2>&1 &
daemons+=($!)
node_idle() {
  local pid
  for pid in "${daemons[@]}"; do alive "$pid" || return 1; done
  [ "$(sinfo -h -N -o %t 2>/dev/null)" = idle ]
}
if ! wait_for 60 node_idle; then
  logs
  for pid in "${daemons[@]}"; do
    alive "$pid" || skip "a Slurm daemon ended while starting (pid $pid; logs above)"
  done
  skip "the node did not become idle within 60 s (sinfo: $(sinfo -h -N -o %t 2>&1))"
fi

# One whole render, and the same animation through the cluster.
mkdir "$work/whole" "$work/farm"
cp -r "$example"/. "$work/whole/"
cp -r "$example"/. "$work/farm/"
"$zym3d" --batch -C "$work/whole" >"$work/whole.log" 2>&1 || fail "the whole render failed: $(cat "$work/whole.log")"
mapfile -t names < <(sed -n 's/^Rendering (.*)->//p' "$work/whole.log")
frames=${#names[@]}
[ "$frames" -gt "$per_task" ] || fail "the whole render wrote $frames frames; the test needs more than one piece"
tasks=$(((frames + per_task - 1) / per_task))

submitted=$(ZYM3D=$zym3d "$render_script" --submit "$work/farm" "$per_task" \
  --parsable --chdir="$work/farm" --cpus-per-task="$cpus" --time=10 2>&1) ||
  fail "sbatch refused the job: $submitted"
submitted=${submitted%%;*}
[[ $submitted =~ ^[0-9]+$ ]] || fail "sbatch printed no job id: $submitted"
job=$submitted

# The job array is done when squeue no longer lists it; then every task
# must have ended COMPLETED with exit code 0.
job_done() { [ -z "$(squeue -h -j "$job" -o %i 2>/dev/null)" ]; }
wait_for 300 job_done || { logs; fail "job $job still queued or running after 300 s: $(squeue -j "$job" 2>&1)"; }
states=$(scontrol -o show job "$job" 2>&1) || fail "scontrol show job $job: $states"
job=""
count=$(grep -c 'ArrayTaskId=' <<<"$states" || true)
[ "$count" -eq "$tasks" ] || fail "job $submitted ran $count array tasks, not $tasks: $states"
if grep -v 'JobState=COMPLETED .*ExitCode=0:0' <<<"$states" | grep -q .; then
  fail "an array task did not complete: $(cat "$work/farm/"zym3d-*.out 2>/dev/null)"$'\n'"$states"
fi

# Every frame once, each equal to the whole render's.
for name in "${names[@]}"; do
  [ -f "$work/farm/$name" ] || fail "no array task wrote $name"
  cmp -s "$work/whole/$name" "$work/farm/$name" || fail "$name of the array job differs from the whole render"
done
count=$(cat "$work/farm/"zym3d-*.out | grep -c '^Rendering (' || true)
[ "$count" -eq "$frames" ] || fail "the array tasks rendered $count frames, not $frames"

# Each task rendered its piece with the CPUs Slurm gave it, and the last
# piece ended with the animation.
for ((t = 0; t < tasks; ++t)); do
  first=$((t * per_task))
  last=$((first + per_task - 1 < frames - 1 ? first + per_task - 1 : frames - 1))
  out=$work/farm/zym3d-${submitted}_$t.out
  [ -f "$out" ] || fail "task $t wrote no ${out##*/}"
  grep -q "^task $t on .*: frames $first to $last, $cpus threads\$" "$out" ||
    fail "task $t did not render frames $first to $last with $cpus threads: $(cat "$out")"
  grep -q '^Rendering completed\.$' "$out" || fail "task $t did not complete: $(cat "$out")"
done

# The tiles: an array of tile tasks and the join after it, both submitted
# by --submit --tiles; every joined frame equal to the whole render's.
mkdir "$work/tiles"
cp -r "$example"/. "$work/tiles/"
submitted=$(ZYM3D=$zym3d "$render_script" --submit --tiles "$tiles" "$work/tiles" "$tile_per_task" \
  --parsable --chdir="$work/tiles" --cpus-per-task=1 --time=10 2>&1) ||
  fail "sbatch refused the tile jobs: $submitted"
mapfile -t ids <<<"$submitted"
[ ${#ids[@]} -eq 2 ] && [[ ${ids[0]} =~ ^[0-9]+$ ]] && [[ ${ids[1]} =~ ^[0-9]+$ ]] ||
  fail "--submit --tiles --parsable printed no two job ids: $submitted"
tile_job=${ids[0]} join_job=${ids[1]}
job="$tile_job $join_job"
jobs_done() { [ -z "$(squeue -h -j "$tile_job,$join_job" -o %i 2>/dev/null)" ]; }
wait_for 300 jobs_done || { logs; fail "the tile jobs are still queued or running after 300 s: $(squeue 2>&1)"; }
tile_states=$(scontrol -o show job "$tile_job" 2>&1) || fail "scontrol show job $tile_job: $tile_states"
join_state=$(scontrol -o show job "$join_job" 2>&1) || fail "scontrol show job $join_job: $join_state"
job=""
tile_tasks=$(((frames + tile_per_task - 1) / tile_per_task * ${tiles%x*} * ${tiles#*x}))
count=$(grep -c 'ArrayTaskId=' <<<"$tile_states" || true)
[ "$count" -eq "$tile_tasks" ] || fail "job $tile_job ran $count tile tasks, not $tile_tasks: $tile_states"
if grep -v 'JobState=COMPLETED .*ExitCode=0:0' <<<"$tile_states" | grep -q .; then
  fail "a tile task did not complete: $(cat "$work/tiles/"zym3d-*.out 2>/dev/null)"$'\n'"$tile_states"
fi
join_out=$work/tiles/zym3d-$join_job-join.out
grep -q 'JobState=COMPLETED .*ExitCode=0:0' <<<"$join_state" ||
  fail "the join did not complete: $(cat "$join_out" 2>/dev/null)"$'\n'"$join_state"
grep -q "^$frames frames joined, 0 failed\$" "$join_out" || fail "the join did not join $frames frames: $(cat "$join_out")"
for name in "${names[@]}"; do
  [ -f "$work/tiles/$name" ] || fail "the join wrote no $name"
  cmp -s "$work/whole/$name" "$work/tiles/$name" || fail "$name joined from tiles differs from the whole render"
done
# Task 5 renders tile 1,0 (the top right quarter of the 320x240 frames) of
# the second piece.
grep -q "^task 5 on .*: frames 6 to 11, tile 1,0 of $tiles (region 160,0,320,120), 1 threads\$" \
  "$work/tiles/zym3d-${tile_job}_5.out" || fail "task 5 rendered no tile 1,0: $(cat "$work/tiles/zym3d-${tile_job}_5.out")"

echo "PASSED: $frames frames in $tasks Slurm array tasks of $cpus CPUs, and in $tile_tasks tile tasks and a join, equal one whole render"

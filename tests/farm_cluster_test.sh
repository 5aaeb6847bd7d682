#!/usr/bin/env bash
# A farm that survives a dead node: a Slurm cluster of a controller and three
# compute nodes n1, n2 and n3 on this machine, each in a network and host
# name namespace of its own, renders an example animation as job arrays
# through scripts/slurm-render.sh --submit.
#   farm_cluster_test.sh ZYM3D SLURM_RENDER_SCRIPT EXAMPLE_FOLDER
# 1. An array of three tasks, one on each node at once, equals one whole
#    render byte for byte.
# 2. The same array again, and node n2 dies in the middle of its task: its
#    render is killed (SIGKILL) at an exact moment of its writes, one frame
#    finished and the next one's temporary cut short, and then every process
#    of the node (slurmd, the task's step and shell) is killed by process
#    id. Slurm finds the node dead, requeues its task and runs it on another
#    node, where it keeps the finished frame and renders the rest. Every
#    frame equals the whole render, the queue empties, each attempt's log is
#    kept, and the other hosts leave the dead node's temporary alone. When
#    n2 is back, one task on it keeps every frame and removes the temporary
#    its killed render left: no stray file is left.
# Every time the test waits, it polls, with a limit.
#
# The nodes reach each other only through a bridge this test makes, with
# addresses on it alone: no address on the bridge itself, no route out of
# the namespaces. Bridge, links and namespaces carry names of this run
# (checked free before they are made); munged, slurmctld and each slurmd are
# stopped by the process ids they were started with, whatever still runs in
# this test's namespaces is killed by its id, and the namespaces, links and
# scratch folder are removed on every way out: a pass, a failure, SIGINT or
# SIGTERM. Exit status 77 (skipped), with the reason, where the cluster
# cannot be made: not root, iproute2, Slurm or MUNGE missing
# (scripts/install-deps.sh installs them), namespaces, a bridge or veth links
# that cannot be made, or a daemon that does not come up.
set -euo pipefail

# Absolute paths: the array tasks run in the scene folder.
zym3d=$(realpath "$1")
render_script=$(realpath "$2")
example=$(realpath "$3")
per_task=4 # frames per array task: the showcase's 12 frames in 3 tasks
cpus=4     # each node's CPUs, and each task's: one task per node at a time
victim=n2  # the node that dies

# The daemons and ip live in sbin, which a plain PATH may lack.
PATH=$PATH:/usr/sbin:/sbin

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "network namespaces and slurmd need root"
for tool in ip nsenter unshare munged slurmctld slurmd sbatch squeue sinfo scontrol; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is not installed (scripts/install-deps.sh installs the Debian packages iproute2, slurm-wlm and munge)"
done

start_time=$SECONDS
work=$(mktemp -d "${TMPDIR:-/tmp}/zym3d-cluster-XXXXXX")
chmod 755 "$work"

# Names of this run: namespaces "zym3d-TAG-ctl", "zym3d-TAG-n1"...; links
# "zyTAGbr" (the bridge) and "zyTAGv0".."zyTAGv3" (the bridge's ends of the
# veth pairs; each other end is eth0 in its namespace). A link name has at
# most 15 characters, so TAG has at most 8 digits.
nodes=(n1 n2 n3)
hosts=(ctl "${nodes[@]}")
made_netns=() # what this run made, and so the only ones it removes
made_links=()
declare -A daemon # the pid of each daemon: munged (munge), slurmctld (ctl), each slurmd (n1..)

netns_of() { echo "zym3d-$tag-$1"; }
names_free() {
  local host
  ip link show dev "zy${tag}br" >/dev/null 2>&1 && return 1
  for ((k = 0; k < ${#hosts[@]}; ++k)); do
    ip link show dev "zy${tag}v$k" >/dev/null 2>&1 && return 1
  done
  for host in "${hosts[@]}"; do
    [ -e "/run/netns/$(netns_of "$host")" ] && return 1
  done
  return 0
}
tag=$$
for ((tries = 0; tries < 20; ++tries)); do
  names_free && break
  tag=$(((RANDOM * 32768 + RANDOM) % 100000000))
done
names_free || fail "found no free names for the bridge, links and namespaces"
bridge=zy${tag}br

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
# Field `n` of /proc/PID/stat after the command's name: 1 the state, 2 the
# parent's pid.
stat_field() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f"$2"; }
# A daemon still runs as this shell's child: its pid is not yet another
# process's.
ours() { [ "$(stat_field "$1" 2)" = $$ ]; }

# Runs a command in a host's network namespace. nsenter rather than
# `ip netns exec`, which would mount a /sys of its own without the cgroup
# folder that slurmd reads.
in_ns() {
  local host=$1
  shift
  nsenter --net="/run/netns/$(netns_of "$host")" "$@"
}
# The Slurm clients talk to the controller from its namespace.
slurm() { in_ns ctl "$@"; }

# SIGTERM to the daemon `pid`, SIGKILL when it has not ended within ten
# seconds.
stop_pid() {
  local pid=$1
  ours "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  wait_for 10 eval "! alive $pid" || kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
# SIGKILL to every process in a host's namespace, until none is left: they
# are this test's (its daemons, their job steps and renders). All are
# stopped first, so that none sees another die and tells the controller.
kill_namespace() {
  local host=$1 pid pids n
  for ((n = 0; n < 50; ++n)); do
    pids=$(ip netns pids "$(netns_of "$host")" 2>/dev/null) || return 0
    [ -n "$pids" ] || return 0
    for pid in $pids; do kill -STOP "$pid" 2>/dev/null || true; done
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
    sleep 0.1
  done
}

cleanup() {
  local status=$? i host link left=""
  trap - EXIT INT TERM
  # The slurmd's and slurmctld, then whatever still runs in the namespaces
  # (job steps, renders), then munged. No scancel: every job's processes
  # are in the namespaces.
  for host in "${nodes[@]}" ctl; do
    [ -z "${daemon[$host]:-}" ] || stop_pid "${daemon[$host]}"
  done
  for host in "${made_netns[@]}"; do kill_namespace "$host"; done
  [ -z "${daemon[munge]:-}" ] || stop_pid "${daemon[munge]}"
  # Deleting a namespace deletes the veth end in it, and with it its pair
  # on the bridge, which may linger a moment.
  for host in "${made_netns[@]}"; do ip netns delete "$(netns_of "$host")" 2>/dev/null || true; done
  for link in "${made_links[@]}"; do
    if [ "$link" = "$bridge" ]; then
      ip link delete dev "$link" 2>/dev/null || true
    else
      wait_for 5 eval "! ip link show dev $link >/dev/null 2>&1" ||
        ip link delete dev "$link" 2>/dev/null || true
    fi
  done
  for host in "${made_netns[@]}"; do
    [ ! -e "/run/netns/$(netns_of "$host")" ] || left+=" namespace $(netns_of "$host")"
  done
  for link in "${made_links[@]}"; do
    ! ip link show dev "$link" >/dev/null 2>&1 || left+=" link $link"
  done
  for i in "${daemon[@]}"; do ! ours "$i" || left+=" process $i"; done
  rm -rf "$work"
  if [ -n "$left" ]; then
    echo "FAILED: left behind:$left"
    status=1
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'echo "FAILED: interrupted"; exit 130' INT
trap 'echo "FAILED: terminated"; exit 143' TERM

# The last lines of the daemons' logs and of the tasks', for a failure;
# with `all`, also what the daemons wrote before they opened their logs.
logs() {
  local f more=()
  [ "${1:-}" != all ] || more=("$work"/log/*.out)
  for f in "$work"/log/*.log "${more[@]}" "$work"/*/zym3d-*.out; do
    [ -s "$f" ] || continue
    echo "--- ${f#"$work"/}"
    tail -n 20 "$f"
  done
}
fail_with_logs() {
  logs
  fail "$@"
}

# The network: a bridge without an address, and one veth link from it into
# each host's namespace, NET.10 for the controller, NET.11.. for the nodes.
net=10.25.0
error=$(ip link add "$bridge" type bridge 2>&1) || skip "cannot make a bridge: $error"
made_links+=("$bridge")
ip link set "$bridge" up
for ((k = 0; k < ${#hosts[@]}; ++k)); do
  host=${hosts[k]}
  ns=$(netns_of "$host")
  error=$(ip netns add "$ns" 2>&1) || skip "cannot make a network namespace: $error"
  made_netns+=("$host")
  error=$(ip link add "zy${tag}v$k" type veth peer name eth0 netns "$ns" 2>&1) ||
    skip "cannot make a veth link: $error"
  made_links+=("zy${tag}v$k")
  ip link set "zy${tag}v$k" master "$bridge" up
  ip -n "$ns" addr add "$net.$((10 + k))/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" link set lo up
done

mkdir -m 755 "$work/munge" "$work/log" "$work/state" "$work/spool" "$work/run"
mkdir -m 700 "$work/key"
head -c 1024 /dev/urandom >"$work/key/munge.key"
chmod 400 "$work/key/munge.key"

# MUNGE signs every message between the Slurm pieces. One munged in this
# namespace serves every host: its socket is a file, seen from every
# namespace (their file system is this one).
socket=$work/munge/munge.socket
munged --foreground --force --socket="$socket" --key-file="$work/key/munge.key" \
  --log-file="$work/log/munged.log" --pid-file="$work/munge/munged.pid" \
  --seed-file="$work/munge/munged.seed" </dev/null >"$work/log/munged.out" 2>&1 &
daemon[munge]=$!
wait_for 10 test -S "$socket" || { logs all; skip "munged did not start"; }

# A dead node is noticed within SlurmdTimeout (10 s rather than 300) and its
# task requeued; a requeued task waits cred_expire (5 s rather than 120) and
# then a backfill pass (every 2 s rather than 30). config_overrides lets the
# nodes claim more CPUs than the machine may have.
export SLURM_CONF=$work/slurm.conf
{
  cat <<EOF
ClusterName=zym3dfarm
SlurmctldHost=ctl($net.10)
SlurmctldPort=6817
SlurmdPort=6818
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket,cred_expire=5
SlurmUser=root
SlurmdUser=root
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SchedulerParameters=bf_interval=2
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SlurmdTimeout=10
MessageTimeout=5
KillWait=5
MinJobAge=600
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmctldLogFile=$work/log/slurmctld.log
StateSaveLocation=$work/state
SlurmdPidFile=$work/run/slurmd-%n.pid
SlurmdSpoolDir=$work/spool/%n
SlurmdLogFile=$work/log/slurmd-%n.log
SlurmdParameters=config_overrides
EOF
  for ((k = 1; k < ${#hosts[@]}; ++k)); do
    echo "NodeName=${hosts[k]} NodeAddr=$net.$((10 + k)) CPUs=$cpus RealMemory=2000 State=UNKNOWN"
  done
  echo "PartitionName=farm Nodes=n[1-3] Default=YES MaxTime=INFINITE State=UP"
} >"$SLURM_CONF"

# Each daemon in its host's namespace, under the host's own name. A simple
# command, not a function, and every step execs, so that $! is the daemon
# itself.
start_daemon() {
  local host=$1
  shift
  nsenter --net="/run/netns/$(netns_of "$host")" unshare --uts \
    sh -c "hostname $host && exec \"\$@\"" sh "$@" </dev/null >"$work/log/$host.out" 2>&1 &
  daemon[$host]=$!
  # Its end, when the test kills it, is no news for the test's output.
  disown "$!"
}
start_slurmd() {
  mkdir -p "$work/spool/$1"
  start_daemon "$1" slurmd -D -N "$1" -f "$SLURM_CONF"
}
start_daemon ctl slurmctld -D -f "$SLURM_CONF"
for node in "${nodes[@]}"; do start_slurmd "$node"; done

# Node states: "n1 idle" a line.
node_states() { slurm sinfo -h -N -o '%N %t' 2>/dev/null; }
all_idle() {
  local pid
  for pid in "${daemon[@]}"; do alive "$pid" || return 1; done
  [ "$(node_states | grep -c ' idle$')" -eq ${#nodes[@]} ]
}
if ! wait_for 60 all_idle; then
  logs all
  for host in "${!daemon[@]}"; do
    alive "${daemon[$host]}" || skip "the daemon of $host ended while starting (logs above)"
  done
  skip "the nodes did not become idle within 60 s: $(node_states | tr '\n' ' ')"
fi
echo "cluster up in $((SECONDS - start_time)) s"

# One whole render on this machine.
mkdir "$work/whole"
cp -r "$example"/. "$work/whole/"
"$zym3d" --batch -C "$work/whole" >"$work/whole.log" 2>&1 || fail "the whole render failed: $(cat "$work/whole.log")"
mapfile -t names < <(sed -n 's/^Rendering (.*)->//p' "$work/whole.log")
frames=${#names[@]}
tasks=$(((frames + per_task - 1) / per_task))
[ "$tasks" -eq ${#nodes[@]} ] || fail "the whole render wrote $frames frames; the test needs one piece of $per_task per node"

# The program as the array tasks see it: zym3d, behind a gate that holds
# each task until every task of its array has started, so that the three run
# at once, one on each node. On the victim node, once in the whole test and
# only when KILL_AT is set, the render is killed by its own hook at a
# moment of its writes (ZYM3D_TEST_KILL), and this shell then stops itself:
# to Slurm the task still runs, and the node's processes stay as they were
# for the test to kill.
wrapper=$work/zym3d-task
cat >"$wrapper" <<EOF
#!/usr/bin/env bash
set -u
gate=$work/gate/\$SLURM_ARRAY_JOB_ID
mkdir -p "\$gate"
: >"\$gate/\$SLURM_ARRAY_TASK_ID"
for ((n = 0; n < 600; ++n)); do
  [ "\$(ls "\$gate" | wc -l)" -ge "\$SLURM_ARRAY_TASK_COUNT" ] && break
  sleep 0.1
done
if [ -n "\${KILL_AT:-}" ] && [ "\$(hostname)" = $victim ] &&
  (set -C && echo "\$\$ \$SLURM_ARRAY_TASK_ID" >"$work/victim") 2>/dev/null; then
  ZYM3D_TEST_KILL=\$KILL_AT "$zym3d" "\$@"
  echo \$? >"$work/victim.status"
  kill -STOP \$\$
  exit 1
fi
exec "$zym3d" "\$@"
EOF
chmod 755 "$wrapper"
mkdir "$work/gate"

# Submits the animation in folder `name` (a copy of the example) through
# the script; what follows the name goes to sbatch. Sets `job`.
submit() {
  local folder=$work/$1 out
  shift
  [ -d "$folder" ] || { mkdir "$folder" && cp -r "$example"/. "$folder/"; }
  out=$(slurm env ZYM3D="$wrapper" "$render_script" --submit "$folder" "$@" \
    --parsable --chdir="$folder" --cpus-per-task="$cpus" --time=10 2>&1) ||
    fail "sbatch refused the job: $out"
  job=${out%%;*}
  [[ $job =~ ^[0-9]+$ ]] || fail "sbatch printed no job id: $out"
}
# The job is done when squeue no longer lists it.
job_done() {
  local listed
  listed=$(slurm squeue -h -j "$1" -o %i 2>/dev/null) && [ -z "$listed" ]
}
wait_job() {
  wait_for "$2" job_done "$1" ||
    fail_with_logs "job $1 still queued or running after $2 s: $(slurm squeue -j "$1" 2>&1)"
}
# `scontrol show job` of each task, one line each.
job_states() { slurm scontrol -o show job "$1" 2>&1; }
# What a failure needs of them: each task's state, exit code, restarts and node.
job_summary() {
  job_states "$1" | grep -o 'ArrayTaskId=[^ ]*\|JobState=[^ ]*\|Restarts=[^ ]*\|ExitCode=[^ ]*\| NodeList=[^ ]*' |
    paste -sd' ' | sed 's/  */ /g; s/ ArrayTaskId=/\nArrayTaskId=/g'
}
# Every task of job $1 ran and ended COMPLETED with exit code 0.
check_completed() {
  local states count
  states=$(job_states "$1")
  count=$(grep -c 'ArrayTaskId=' <<<"$states" || true)
  [ "$count" -eq "$2" ] || fail_with_logs "job $1 ran $count array tasks, not $2: $(job_summary "$1")"
  if grep -v 'JobState=COMPLETED .*ExitCode=0:0' <<<"$states" | grep -q .; then
    fail_with_logs "an array task of job $1 did not complete:"$'\n'"$(job_summary "$1")"
  fi
}
# Every frame in folder $1 equals the whole render's, and nothing else is
# there but the scene, its images, the tasks' logs and the files named after
# the folder's name (a temporary expected there).
check_frames() {
  local folder=$1 name file
  shift
  for name in "${names[@]}"; do
    [ -f "$work/$folder/$name" ] || fail_with_logs "no frame $name in $folder"
    cmp -s "$work/whole/$name" "$work/$folder/$name" ||
      fail "$name in $folder differs from the whole render"
  done
  for file in "$work/$folder"/*; do
    name=${file##*/}
    [ -e "$example/$name" ] && continue
    [[ $name == zym3d-*.out ]] && continue
    case " ${names[*]} $* " in *" $name "*) continue ;; esac
    fail_with_logs "$folder holds a file no render should leave there: $name"
  done
}
# The node that ran each attempt of task $2 of job $1 (in folder $3), in
# order.
task_nodes() { sed -n "s/^task $2 on \([^:]*\): .*/\1/p" "$work/$3/zym3d-$1_$2.out"; }

# 1. Three tasks, one per node.
phase=$SECONDS
submit clean "$per_task"
clean_job=$job
wait_job "$clean_job" 60
check_completed "$clean_job" "$tasks"
check_frames clean
ran_on=""
for ((t = 0; t < tasks; ++t)); do ran_on+=" $(task_nodes "$clean_job" "$t" clean)"; done
[ "$(tr ' ' '\n' <<<"$ran_on" | grep . | sort -u | wc -l)" -eq ${#nodes[@]} ] ||
  fail "the three tasks did not run on three nodes:$ran_on"
echo "three nodes ($ran_on ) rendered the $frames frames in $((SECONDS - phase)) s"

# 2. The same array, and the victim node dies in its task: its render is
# killed by its hook at the third write of its run, when the first frame of
# its piece is complete (a BMP frame is two writes: the headers, then the
# rows) and the second has only its headers in its temporary; then the node.
phase=$SECONDS
export KILL_AT=written:3
submit fault "$per_task"
fault_job=$job
wait_for 60 test -s "$work/victim.status" ||
  fail_with_logs "no render ran on $victim, or it did not end, within 60 s"
read -r victim_pid victim_task <"$work/victim"
stopped() { [ "$(stat_field "$1" 1)" = T ]; }
wait_for 10 stopped "$victim_pid" || fail_with_logs "the task on $victim did not stop after its render"
status=$(cat "$work/victim.status")
[ "$status" -eq 137 ] || fail_with_logs "the render on $victim ended with status $status, not killed at $KILL_AT"
first=$((victim_task * per_task))
done_frame=${names[first]}
cut_frame=${names[first + 1]}
cmp -s "$work/whole/$done_frame" "$work/fault/$done_frame" ||
  fail_with_logs "the killed render did not finish $done_frame before it died"
[ ! -e "$work/fault/$cut_frame" ] || fail "the killed render finished $cut_frame"
# The writers' temporaries are named after the host, not the frame: the
# killed render's only one is the cut frame's.
temporaries=("$work/fault/.zym3d-$victim-"*.tmp)
{ [ ${#temporaries[@]} -eq 1 ] && [ -f "${temporaries[0]}" ]; } ||
  fail_with_logs "the killed render left no temporary of $cut_frame: ${temporaries[*]}"
temporary=${temporaries[0]##*/}

# The node dies: its slurmd, the task's step and shell, all at once.
kill_namespace "$victim"
unset "daemon[$victim]"
[ -z "$(ip netns pids "$(netns_of "$victim")")" ] || fail "processes of $victim still run"
echo "$victim killed in task $victim_task, $done_frame written and $cut_frame cut, after $((SECONDS - phase)) s"

# Slurm finds it dead, requeues its task, and another node resumes it.
wait_job "$fault_job" 120
check_completed "$fault_job" "$tasks"
echo "job done after $((SECONDS - phase)) s"
node_states | grep -q "^$victim down" || fail "Slurm does not hold $victim down: $(node_states)"
attempts=$(task_nodes "$fault_job" "$victim_task" fault | tr '\n' ' ')
{ [[ $attempts =~ ^$victim\ (n[0-9])\ $ ]] && [ "${BASH_REMATCH[1]}" != "$victim" ]; } ||
  fail_with_logs "task $victim_task ran on '$attempts', not on $victim and then another node"
grep -q "ArrayTaskId=$victim_task .*Restarts=1 " <<<"$(job_states "$fault_job")" ||
  fail_with_logs "task $victim_task was not requeued once:"$'\n'"$(job_summary "$fault_job")"
out=$work/fault/zym3d-${fault_job}_$victim_task.out
second=$(sed -n '/^task .*, attempt 2$/,$p' "$out")
[ -n "$second" ] || fail_with_logs "the log of task $victim_task lacks its second attempt"
grep -q "^Rendering (.*)->$cut_frame\$" <(sed '/, attempt 2$/,$d' "$out") ||
  fail "the log of task $victim_task lacks its first attempt: $(cat "$out")"
grep -qx "Kept $done_frame: already complete" <<<"$second" ||
  fail "the second attempt of task $victim_task did not keep $done_frame: $second"
[ "$(grep -c '^Rendering (' <<<"$second")" -eq $((per_task - 1)) ] ||
  fail "the second attempt of task $victim_task did not render the $((per_task - 1)) other frames: $second"
# The other hosts leave the dead node's temporary alone: only its own host
# can tell that the render that wrote it is dead.
[ -f "$work/fault/$temporary" ] || fail "another host removed $temporary"
check_frames fault "$temporary"

# The node is back: one task on it keeps every frame, and its run removes
# the temporary the killed render of this host left.
start_slurmd "$victim"
node_idle() { node_states | grep -qx "$1 idle"; }
wait_for 60 node_idle "$victim" || fail_with_logs "$victim did not come back within 60 s: $(node_states)"
submit fault "$frames" --nodelist="$victim"
sweep_job=$job
wait_job "$sweep_job" 60
check_completed "$sweep_job" 1
out=$work/fault/zym3d-${sweep_job}_0.out
{ [ "$(grep -c '^Kept ' "$out")" -eq "$frames" ] && ! grep -q '^Rendering (' "$out"; } ||
  fail "the task on $victim back did not keep every frame: $(cat "$out")"
grep -qx 'Removed 1 temporary file left by an ended render of this host' "$out" ||
  fail "the task on $victim back did not remove $temporary: $(cat "$out")"
check_frames fault
[ -z "$(slurm squeue -h 2>&1)" ] || fail "the queue is not empty: $(slurm squeue 2>&1)"

echo "PASSED: $frames frames over three nodes equal one whole render, with and without node $victim killed (in $((SECONDS - start_time)) s)"

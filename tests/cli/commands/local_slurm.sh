# A one-node Slurm on this machine, for the farm tests: munged, slurmctld and slurmd with every
# file (key, socket, configuration, state, logs) in one temporary folder, on loopback and on
# ports of their own, so nothing of the machine's own Slurm or munge is used or changed. Runs
# as root (slurmd starts the jobs as their users).
#
# Sourced; then:  slurm_start DIR   (exports SLURM_CONF; false with the daemons' logs printed)
#                 slurm_stop        (stops whatever slurm_start started; safe to call twice)

SLURM_PIDS=()
SLURM_DIR=""

slurm_stop() {
  local pid
  for pid in "${SLURM_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  # bounded: a daemon that ignores TERM for 10 s is killed
  local waited=0
  for pid in "${SLURM_PIDS[@]}"; do
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
    kill -KILL "$pid" 2>/dev/null || true
  done
  SLURM_PIDS=()
}

slurm_logs() {
  local f
  for f in "$SLURM_DIR"/munged.log "$SLURM_DIR"/slurmctld.log "$SLURM_DIR"/slurmd.log; do
    [ -f "$f" ] && { echo "---- $f"; tail -n 30 "$f"; }
  done
  return 0
}

# Waits up to $2 tenths of a second for the command $1 to succeed.
slurm_wait_for() {
  local i
  for ((i = 0; i < $2; i++)); do
    if eval "$1" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

slurm_start() {
  SLURM_DIR="$1"
  mkdir -p "$SLURM_DIR"/state "$SLURM_DIR"/spool/slurmd-"$(hostname -s)" "$SLURM_DIR"/munge
  # munge refuses a key others can read, and a socket folder others can write (and warns of
  # one that others cannot enter)
  chmod 755 "$SLURM_DIR"/munge
  dd if=/dev/urandom of="$SLURM_DIR"/munge/munge.key bs=1 count=1024 status=none
  chmod 400 "$SLURM_DIR"/munge/munge.key
  local sock="$SLURM_DIR"/munge/munge.socket
  munged --key-file="$SLURM_DIR"/munge/munge.key --socket="$sock" \
    --pid-file="$SLURM_DIR"/munge/munged.pid --log-file="$SLURM_DIR"/munged.log \
    --seed-file="$SLURM_DIR"/munge/munged.seed --force || { slurm_logs; return 1; }
  slurm_wait_for "[ -s '$SLURM_DIR/munge/munged.pid' ]" 50 || { slurm_logs; return 1; }
  SLURM_PIDS+=("$(cat "$SLURM_DIR"/munge/munged.pid)")

  # ports of this run's own, away from Slurm's defaults (6817/6818)
  local base=$((20000 + ($$ % 2000) * 2))
  local host
  host="$(hostname -s)"
  local cpus
  cpus="$(nproc)"
  cat > "$SLURM_DIR"/slurm.conf <<EOF
ClusterName=vireloomtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$base
SlurmdPort=$((base + 1))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$sock
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$SLURM_DIR/state
SlurmdSpoolDir=$SLURM_DIR/spool/slurmd-%n
SlurmctldPidFile=$SLURM_DIR/slurmctld.pid
SlurmdPidFile=$SLURM_DIR/slurmd.pid
SlurmctldLogFile=$SLURM_DIR/slurmctld.log
SlurmdLogFile=$SLURM_DIR/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
MailProg=/bin/true
SwitchType=switch/none
PlugStackConfig=$SLURM_DIR/plugstack.conf
DependencyParameters=kill_invalid_depend
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=2
MinJobAge=300
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
  : > "$SLURM_DIR"/plugstack.conf
  export SLURM_CONF="$SLURM_DIR"/slurm.conf
  slurmctld -i -f "$SLURM_CONF" || { slurm_logs; return 1; }
  slurm_wait_for "[ -s '$SLURM_DIR/slurmctld.pid' ]" 100 || { slurm_logs; return 1; }
  SLURM_PIDS+=("$(cat "$SLURM_DIR"/slurmctld.pid)")
  slurmd -f "$SLURM_CONF" -N "$host" || { slurm_logs; return 1; }
  slurm_wait_for "[ -s '$SLURM_DIR/slurmd.pid' ]" 100 || { slurm_logs; return 1; }
  SLURM_PIDS+=("$(cat "$SLURM_DIR"/slurmd.pid)")
  # the node registers with the controller within a few seconds
  slurm_wait_for "sinfo -h -N -o %t | grep -Eq '^(idle|mix|alloc)'" 300 || { sinfo -N; slurm_logs; return 1; }
}

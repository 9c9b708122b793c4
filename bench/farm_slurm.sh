#!/usr/bin/env bash
# Measures a 3-chunk vireloom farm slurm job on a one-node Slurm started here (as the farm test
# does: tests/cli/commands/local_slurm.sh, as root) against one vireloom render of the same clip, both
# into an mp4, wall time from start (submit) to the finished video. The chunks share the
# processors: each task gets a third of them, the one render all of them.
#   bench/farm_slurm.sh [BUILD_DIR] [SIZE] [FRAMES]    (default 640x360 0-119)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(cd "${1:-$ROOT/build}" && pwd)"
SIZE="${2:-640x360}"
FRAMES="${3:-0-119}"
V="$BUILD_DIR/cli/vireloom"
WORK="$(mktemp -d /tmp/vireloom-farm-bench.XXXXXX)"
source "$ROOT/tests/cli/commands/local_slurm.sh"
trap 'slurm_stop; rm -rf "$WORK"' EXIT
slurm_start "$WORK/slurm"
cd "$WORK"

all="$(nproc)"
third=$(( all / 3 > 0 ? all / 3 : 1 ))
first="${FRAMES%-*}"
last="${FRAMES#*-}"
chunk=$(( (last - first + 3) / 3 ))
now() { date +%s.%N; }

t0="$(now)"
"$V" render --size "$SIZE" --frames "$FRAMES" --threads "$all" --quiet --out one.mp4
t1="$(now)"
"$V" farm slurm --size "$SIZE" --frames "$FRAMES" --chunk "$chunk" --threads "$third" --quiet --out farm/clip.mp4 > ids.txt
ids="$(sed -n 's/^[a-z]* job \([0-9]*\):.*/\1/p' ids.txt | paste -sd,)"
for ((i = 0; i < 6000; i++)); do
  [ -z "$(squeue -h -j "$ids" -o %i)" ] && break
  sleep 0.1
done
t2="$(now)"
[ -f farm/clip.mp4 ] || { echo "the farm job did not finish"; exit 1; }
awk -v a="$t0" -v b="$t1" -v c="$t2" -v size="$SIZE" -v frames="$FRAMES" -v all="$all" -v third="$third" 'BEGIN {
  printf "%s, frames %s into an mp4:\n", size, frames
  printf "  one vireloom render, %d threads:                %.1f s\n", all, b - a
  printf "  3-chunk Slurm job (%d threads each) and join:   %.1f s\n", third, c - b
}'

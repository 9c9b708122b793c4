#!/usr/bin/env bash
# vireloom farm slurm on a real one-node Slurm (started here, see local_slurm.sh): a clip in
# three chunks is byte for byte the one-machine render, and its joined video holds every frame;
# a task cancelled mid-chunk leaves no incomplete file under a final name, and the same command
# run again renders only the missing frames, removes the partial files of ended processes and
# gives the same frames again.
#
# usage: slurm_farm_test.sh VIRELOOM
# Skips (exit 77) without root, Slurm, munge or ffmpeg, unless VIRELOOM_REQUIRE_SLURM is set.
set -euo pipefail
V="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

missing=""
[ "$(id -u)" -eq 0 ] || missing="root"
for p in munged slurmctld slurmd sbatch squeue scancel ffmpeg ffprobe; do
  command -v "$p" >/dev/null || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "needs $missing"
  if [ -n "${VIRELOOM_REQUIRE_SLURM:-}" ]; then exit 1; fi
  exit 77
fi

WORK="$(mktemp -d /tmp/vireloom-farm.XXXXXX)"
# shellcheck source=local_slurm.sh
source "$HERE/local_slurm.sh"
finish() {
  local code=$?
  if [ "$code" -ne 0 ]; then
    slurm_logs
    for f in "$WORK"/slurm-*.out; do [ -f "$f" ] && { echo "---- $f"; cat "$f"; }; done
  fi
  slurm_stop
  rm -rf "$WORK"
  exit "$code"
}
trap finish EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL: $*" >&2; exit 1; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# Waits until none of the jobs ($@) is pending or running, at most 150 s.
wait_jobs() {
  local ids
  ids="$(IFS=,; echo "$*")"
  local i
  for ((i = 0; i < 750; i++)); do
    [ -z "$(squeue -h -j "$ids" -o %i 2>/dev/null)" ] && return 0
    sleep 0.2
  done
  squeue -j "$ids" || true
  fail "jobs $ids still queued after 150 s"
}

# The job ids of vireloom farm slurm's report ("array job N: ...", "join job N: ...").
job_of() { sed -n "s/^$1 job \([0-9]*\):.*/\1/p" "$2"; }

# Every array task of job $1 ended COMPLETED.
all_completed() {
  local states
  states="$(scontrol -o show job "$1" | grep -o 'JobState=[A-Z_]*' | sort -u)"
  [ "$states" = "JobState=COMPLETED" ] || fail "job $1 ended as: $states"
}

same_frames() {  # folder_a folder_b: the same file names, byte for byte the same
  local a="$1" b="$2" f n=0
  for f in "$a"/*; do
    cmp -s "$f" "$b/$(basename "$f")" || fail "$f differs from $b/$(basename "$f")"
    n=$((n + 1))
  done
  [ "$n" -eq "$(find "$b" -maxdepth 1 -type f | wc -l)" ] || fail "$a has $n files, $b has others"
}

pictures() { ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt rgb24 - | md5sum; }
video_frames() { ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }

slurm_start "$WORK/slurm" || fail "the local Slurm did not start"
cd "$WORK"
echo '{"Palette": "Cyan", "Layer Count": 6}' > look.json

# ---- A clip in three chunks against one render --------------------------------------------------
CLIP=(--size 64x36 --frames 0-11 --preset look.json)
t0="$(now)"
"$V" render "${CLIP[@]}" --out one/rain.mp4 --quiet
t1="$(now)"
"$V" render "${CLIP[@]}" --out one/frames/rain_%06d.png --quiet
t2="$(now)"
"$V" farm slurm "${CLIP[@]}" --chunk 4 --threads 1 --out farm/rain.mp4 > submitted.txt
cat submitted.txt
array="$(job_of array submitted.txt)"
join="$(job_of join submitted.txt)"
[ -n "$array" ] && [ -n "$join" ] || fail "no job ids in the report"
wait_jobs "$array" "$join"
t3="$(now)"
all_completed "$array"
all_completed "$join"
[ "$(scontrol -o show job "$array" | wc -l)" -eq 3 ] || fail "the array does not have 3 tasks"
same_frames farm/rain.frames one/frames
[ "$(video_frames farm/rain.mp4)" = 12 ] || fail "the joined video does not have 12 frames"
# the join feeds the encoder what the render does, so the pictures are the render's
[ "$(pictures farm/rain.mp4)" = "$(pictures one/rain.mp4)" ] || fail "the joined video's pictures differ from the one-machine render's"
echo "timing: one vireloom render of the video $(seconds "$t0" "$t1") s; the 3-chunk Slurm job and its join, submit to done, $(seconds "$t2" "$t3") s"

# ---- A task cancelled mid-chunk, and the same command again --------------------------------------
# A heavier look, so that a chunk takes a few seconds on one processor.
SHOT=(--size 160x90 --frames 0-23 --set "Motion Blur=on" --set "Layer Count=16")
"$V" render "${SHOT[@]}" --threads 2 --out ref/shot_%06d.png --quiet
submit_shot() { "$V" farm slurm "${SHOT[@]}" --chunk 8 --threads 1 --out shot/shot.mp4 > "$1"; }
submit_shot first.txt
array="$(job_of array first.txt)"
join="$(job_of join first.txt)"
frames=shot/shot.frames
chunk1() {  # how many frames of chunk 1 (8 to 15) are there
  local n=0 f
  for f in "$frames"/shot_0000{08,09,10,11,12,13,14,15}.png; do [ -e "$f" ] && n=$((n + 1)); done
  echo "$n"
}
cancelled=""
for ((i = 0; i < 1200; i++)); do
  n="$(chunk1)"
  if [ "$n" -ge 1 ] && [ "$n" -lt 8 ]; then
    scancel "${array}_1"
    cancelled="$n"
    break
  fi
  [ "$n" -ge 8 ] && fail "chunk 1 finished before it could be cancelled"
  sleep 0.05
done
[ -n "$cancelled" ] || fail "chunk 1 never started"
# The join can never run now; the controller cancels it (kill_invalid_depend).
wait_jobs "$array" "$join"
scontrol -o show job "${array}_1" | grep -q 'JobState=CANCELLED' || fail "task 1 was not cancelled"
[ -e shot/shot.mp4 ] && fail "the video was joined from an incomplete array"
# Under its final name a frame is complete: each one is the reference frame.
have=0
for f in "$frames"/shot_*.png; do
  cmp -s "$f" "ref/$(basename "$f")" || fail "$f is not the complete frame"
  have=$((have + 1))
done
[ "$have" -lt 24 ] || fail "every frame is there although task 1 was cancelled"
echo "after the cancel: $have of 24 frames"
# scancel sends SIGTERM: the task stopped as on Ctrl-C, said so, and left no partial file.
grep -q "stopped by SIGTERM after " "slurm-${array}_1.out" ||
  fail "the cancelled task did not say it was stopped: $(cat "slurm-${array}_1.out")"
[ -z "$(find "$frames" -maxdepth 1 -name '.*partial*')" ] || fail "the cancelled task left partial files"

# What a killed render leaves: partial files of a process of this host that has ended, and one
# of another machine writing to the shared folder (which must stay).
host="$(hostname | tr -c 'A-Za-z0-9._\n-' '_')"
dead="$(bash -c 'echo $$')"
echo torn > "$frames/.shot_000015.png.partial-$host-$dead.png"
echo torn > "$frames/.shot_000014.png.partial-$host-$dead.png"
echo busy > "$frames/.shot_000013.png.partial-othermachine-$dead.png"
stat -c '%n %i %y' "$frames"/shot_*.png > before.txt

submit_shot second.txt
array="$(job_of array second.txt)"
join="$(job_of join second.txt)"
wait_jobs "$array" "$join"
all_completed "$array"
all_completed "$join"
# The frames that were there are untouched (same file, same time); the rest are new.
while read -r name inode when; do
  [ "$(stat -c '%n %i %y' "$name")" = "$name $inode $when" ] || fail "$name was written again"
done < before.txt
same_frames "$frames" ref
leftover="$(find "$frames" shot -maxdepth 1 -name '.*partial*' | sort)"
[ "$leftover" = "$frames/.shot_000013.png.partial-othermachine-$dead.png" ] ||
  fail "partial files after the re-run: ${leftover:-none at all}"
[ "$(video_frames shot/shot.mp4)" = 24 ] || fail "the joined video does not have 24 frames"
grep -h "wrote" slurm-"$array"_*.out | sed 's/^/re-run: /'
echo "PASS"

#!/usr/bin/env bash
# The by-hand check of the plug-ins in the real editors, repeatable: installs Debian's kdenlive
# and shotcut (and a virtual display, xdotool and ImageMagick) when missing, installs the
# plug-ins and descriptions with scripts/install-frei0r.sh into a scratch home folder (and
# Shotcut's system folder, which needs root), drives both editors on an Xvfb display and takes
# the screenshots, then uninstalls again. Not part of the test command.
#
#   ./scripts/check-editors.sh [OUT_DIR]      screenshots into OUT_DIR (default build/editor-check)
#
# Screenshots, to LOOK at (the script checks only that rain-coloured pixels are in the monitors):
#   kdenlive-generator.png  Project > Generators > Vireloom Rain: the generator's dialog (taller
#                           than this screen: its preview is above the top)
#   kdenlive.png            Effects list searched for "Vireloom" (Misc > Vireloom Rain), the effect
#                           on a colour clip in the timeline, the project monitor, the effect's controls
#   shotcut-filter-list.png the filter list searched for "vireloom"
#   shotcut.png             the filter applied to a colour clip: its panel and the player
#
# The clicks are at the places of Kdenlive 22.12's and Shotcut 22.12's first-start layouts on a
# 1600x1000 screen; another version may need other places.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
OUT="${1:-$BUILD_DIR/editor-check}"

# The editors and the tools to drive them, only for this check.
EXTRA_PACKAGES="${EXTRA_PACKAGES:-} kdenlive shotcut melt xvfb xdotool imagemagick dbus x11-utils"
source "$ROOT/scripts/setup.sh"
cmake --build "$BUILD_DIR" --target vireloom_rain vireloom_rain_filter editor_descriptions

mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
SCRATCH="$(mktemp -d)"
export HOME="$SCRATCH/home" XDG_RUNTIME_DIR="$SCRATCH/run" QT_QPA_PLATFORM=xcb
unset XDG_DATA_HOME XDG_CONFIG_HOME FREI0R_PATH FREI0R_DIR
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$ROOT/scripts/install-frei0r.sh" --no-build --uninstall >/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

"$ROOT/scripts/install-frei0r.sh" --no-build

# A free display.
DISPLAY_NUMBER=91
while [ -e "/tmp/.X$DISPLAY_NUMBER-lock" ]; do DISPLAY_NUMBER=$((DISPLAY_NUMBER + 1)); done
export DISPLAY=":$DISPLAY_NUMBER"
Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >"$SCRATCH/xvfb.log" 2>&1 &
PIDS+=($!)
sleep 2

shot() { sleep "${2:-1}"; import -window root "$OUT/$1"; echo "screenshot $OUT/$1"; }
drag() {  # x0 y0 x1 y1
  xdotool mousemove "$1" "$2" mousedown 1
  for i in 1 2 3 4 5 6; do
    xdotool mousemove $(($1 + ($3 - $1) * i / 6)) $(($2 + ($4 - $2) * i / 6))
    sleep 0.3
  done
  xdotool mouseup 1
}
# Starts an application under its own D-Bus session; with a size (1600x1000) its windows are
# made that large and put at 0,0. Kdenlive's layout is the same from run to run only at the size
# it picks itself, so it keeps that.
start() {  # window-class size|keep log command...
  local name="$1" size="$2" log="$3"
  shift 3
  dbus-run-session -- "$@" >"$log" 2>&1 &
  PIDS+=($!)
  local w=""
  for _ in $(seq 90); do
    w="$(xdotool search --onlyvisible --class "$name" 2>/dev/null | head -1 || true)"
    [ -n "$w" ] && break
    sleep 1
  done
  [ -n "$w" ] || { echo "$name did not open a window; see $log" >&2; exit 1; }
  # Once the application has laid itself out; twice, should it restore a geometry.
  sleep 8
  [ "$size" = keep ] && return
  for _ in 1 2; do
    # Every visible window of the class: the main window is one of them.
    for w in $(xdotool search --onlyvisible --class "$name" 2>/dev/null); do
      xdotool windowsize "$w" "${size%x*}" "${size#*x}"
      xdotool windowmove "$w" 0 0
    done
    sleep 2
  done
}
# Ends the last application started: its session's processes (the application and its bus), then
# the session.
stop() {
  local session="${PIDS[-1]}"
  pkill -P "$session" 2>/dev/null || true
  kill "$session" 2>/dev/null || true
  wait "$session" 2>/dev/null || true
  unset 'PIDS[-1]'
  sleep 2
}

# Rain in a screen region: pixels whose green clearly leads red (Classic Green) or red leads
# blue (Fire), out of the region's pixels.
rain_fraction() {  # png x y w h
  convert "$1" -crop "$4x$5+$2+$3" -depth 8 rgb:- | python3 -c '
import sys
d = sys.stdin.buffer.read()
n = len(d) // 3
hits = sum(1 for i in range(0, 3 * n, 3) if d[i + 1] > d[i] + 40 or d[i] > d[i + 2] + 60)
print(f"{hits / max(n, 1):.4f}")'
}
expect_rain() {  # png x y w h what
  local f
  f="$(rain_fraction "$1" "$2" "$3" "$4" "$5")"
  if python3 -c "import sys; sys.exit(0 if $f > 0.02 else 1)"; then
    echo "ok: $6 ($f of the region)"
  else
    echo "FAILED: $6: no rain in $(basename "$1") ($f of the region)" >&2
    FAILED=1
  fi
}
FAILED=0

# --- Kdenlive ---------------------------------------------------------------------------------
# (its own first-start window on this screen: 1333x833)
start kdenlive keep "$OUT/kdenlive.log" kdenlive
xdotool mousemove 152 10 click 1 sleep 1 mousemove 195 184 click 1 sleep 1.5 mousemove 557 184 click 1
shot kdenlive-generator.png 4
xdotool key Escape
# Project > Add Color Clip..., OK; the clip from the bin onto V1.
xdotool mousemove 152 10 click 1 sleep 1 mousemove 207 59 click 1 sleep 2 key Return sleep 2
xdotool mousemove 37 466 click 1
sleep 1
drag 63 115 172 703
sleep 2
# The effect list, searched; the effect onto the clip; the clip's effect stack.
xdotool mousemove 195 466 click 1 sleep 1.5 mousemove 207 77 click 1 sleep 0.5
xdotool type --delay 60 'Vireloom'
sleep 2
drag 102 117 200 690
sleep 3
# The playhead into the clip (the ruler, 2 s in), the clip selected, its effect stack shown.
xdotool mousemove 205 562 click 1 sleep 1 mousemove 200 680 click 1 sleep 1 mousemove 1094 785 click 1
shot kdenlive.png 3
expect_rain "$OUT/kdenlive.png" 890 95 430 230 "Kdenlive's project monitor shows the effect"
stop

# --- Shotcut ----------------------------------------------------------------------------------
melt -silent color:0x203050ff out=124 -profile atsc_720p_25 -consumer "xml:$SCRATCH/blue.mlt" >/dev/null 2>&1
start shotcut 1600x1000 "$OUT/shotcut.log" shotcut "$SCRATCH/blue.mlt"
if ! grep -q 'added filter "Vireloom Rain"' "$OUT/shotcut.log"; then
  echo "FAILED: Shotcut did not add the filter (see $OUT/shotcut.log)" >&2
  FAILED=1
fi
xdotool mousemove 103 709 click 1 sleep 1.5 mousemove 21 289 click 1 sleep 1.5
xdotool type --delay 60 'vireloom'
shot shotcut-filter-list.png 2
xdotool mousemove 103 206 click 1
shot shotcut.png 5
expect_rain "$OUT/shotcut.png" 620 175 650 360 "Shotcut's player shows the filter"
stop

if [ "$FAILED" = 1 ]; then
  echo "some checks failed; the screenshots are in $OUT" >&2
  exit 1
fi
echo "done: look at the screenshots in $OUT"

#!/usr/bin/env bash
# Builds the two frei0r plug-ins and the Kdenlive and Shotcut descriptions of them, and installs
# them where the applications look. The normal build never writes outside the build folder;
# this is the step that installs.
#
#   ./scripts/install-frei0r.sh                 for this user:
#       plug-ins      ~/.frei0r-1/lib (or $FREI0R_DIR), which MLT, ffmpeg, Kdenlive and Shotcut search
#       Kdenlive      ${XDG_DATA_HOME:-~/.local/share}/kdenlive/effects and .../generators
#       Shotcut       its own system folder (<shotcut>/../share/shotcut/qml/filters, or
#                     $SHOTCUT_QML_DIR/filters): Shotcut 22.12 has no per-user folder for filters, so
#                     this part is installed only when that folder is writable (as root), and
#                     otherwise the script says how
#   ./scripts/install-frei0r.sh --prefix DIR    for everyone: DIR/lib/frei0r-1, DIR/share/kdenlive,
#                                               DIR/share/shotcut/qml/filters (DIR=/usr for Debian's
#                                               Kdenlive and Shotcut)
#   add --uninstall to remove exactly the files that install recorded, and nothing else
#   --no-build installs what the build folder holds without building first
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
PREFIX=""
UNINSTALL=0
BUILD=1

usage() {
  sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || usage; PREFIX="$2"; shift 2 ;;
    --prefix=*) PREFIX="${1#--prefix=}"; shift ;;
    --uninstall) UNINSTALL=1; shift ;;
    --no-build) BUILD=0; shift ;;
    -h|--help) usage ;;
    *) echo "install-frei0r.sh: unknown option $1" >&2; usage ;;
  esac
done

# The folders Shotcut reads filters from: its own share/shotcut/qml next to the program.
shotcut_qml_dir() {
  if [ -n "${SHOTCUT_QML_DIR:-}" ]; then
    echo "$SHOTCUT_QML_DIR"
  elif command -v shotcut >/dev/null; then
    local bin
    bin="$(dirname "$(readlink -f "$(command -v shotcut)")")"
    echo "$(cd "$bin/.." && pwd)/share/shotcut/qml"
  fi
}

if [ -n "$PREFIX" ]; then
  mkdir -p "$PREFIX"
  PREFIX="$(cd "$PREFIX" && pwd)"
  PLUGIN_DIR="$PREFIX/lib/frei0r-1"
  KDENLIVE_DIR="$PREFIX/share/kdenlive"
  SHOTCUT_FILTERS="$PREFIX/share/shotcut/qml/filters"
  MANIFEST="$PREFIX/share/vireloom/frei0r-install.list"
else
  DATA_HOME="${XDG_DATA_HOME:-$HOME/.local/share}"
  PLUGIN_DIR="${FREI0R_DIR:-$HOME/.frei0r-1/lib}"
  KDENLIVE_DIR="$DATA_HOME/kdenlive"
  SHOTCUT_FILTERS=""
  qml="$(shotcut_qml_dir)"
  if [ -n "$qml" ]; then SHOTCUT_FILTERS="$qml/filters"; fi
  MANIFEST="$DATA_HOME/vireloom/frei0r-install.list"
fi

# The names this script installs; uninstalling removes no other file, whatever the list says.
OURS="vireloom_rain.so vireloom_rain_filter.so frei0r_vireloom_rain_filter.xml frei0r_vireloom_rain.xml meta.qml ui.qml"

if [ "$UNINSTALL" = 1 ]; then
  if [ ! -f "$MANIFEST" ]; then
    echo "nothing to uninstall: no $MANIFEST"
    exit 0
  fi
  dirs=()
  while IFS= read -r path; do
    # Folders the install made, removed below once empty.
    if [ "${path#dir }" != "$path" ]; then dirs+=("${path#dir }"); continue; fi
    name="$(basename "$path")"
    case " $OURS " in
      *" $name "*) ;;
      *) echo "skipped $path: not a file this script installs" >&2; continue ;;
    esac
    if [ "$name" = meta.qml ] || [ "$name" = ui.qml ]; then
      [ "$(basename "$(dirname "$path")")" = vireloom_rain ] || { echo "skipped $path" >&2; continue; }
    fi
    if [ -f "$path" ]; then
      rm -f "$path"
      echo "removed $path"
    fi
  done < "$MANIFEST"
  rm -f "$MANIFEST"
  # Deepest first; a folder something else has since been put in stays.
  if [ ${#dirs[@]} -gt 0 ]; then
    printf '%s\n' "${dirs[@]}" | awk '{ print length, $0 }' | sort -rn | cut -d' ' -f2- | while IFS= read -r d; do
      if rmdir "$d" 2>/dev/null; then echo "removed $d/"; fi
    done
  fi
  exit 0
fi

if [ "$BUILD" = 1 ]; then
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$BUILD_DIR" --target vireloom_rain vireloom_rain_filter editor_descriptions
fi
EDITORS="$BUILD_DIR/editors"

installed=()
# Records the folders of $1 that do not exist yet, then makes them.
make_dir() {
  local d="$1"
  while [ ! -d "$d" ]; do installed+=("dir $d"); d="$(dirname "$d")"; done
  mkdir -p "$1"
}
put() {  # mode source destination-folder
  make_dir "$3"
  install -m "$1" "$2" "$3/$(basename "$2")"
  installed+=("$3/$(basename "$2")")
  echo "installed $3/$(basename "$2")"
}

for plugin in vireloom_rain vireloom_rain_filter; do
  put 0755 "$BUILD_DIR/frei0r-1/$plugin.so" "$PLUGIN_DIR"
done
put 0644 "$EDITORS/kdenlive/effects/frei0r_vireloom_rain_filter.xml" "$KDENLIVE_DIR/effects"
put 0644 "$EDITORS/kdenlive/generators/frei0r_vireloom_rain.xml" "$KDENLIVE_DIR/generators"

shotcut_src="$EDITORS/shotcut/filters/vireloom_rain"
if [ -z "$SHOTCUT_FILTERS" ]; then
  echo "Shotcut: not installed here (no shotcut on PATH); its filter is in $shotcut_src"
elif [ -n "$PREFIX" ] || { [ -d "$SHOTCUT_FILTERS" ] && [ -w "$SHOTCUT_FILTERS" ]; }; then
  put 0644 "$shotcut_src/meta.qml" "$SHOTCUT_FILTERS/vireloom_rain"
  put 0644 "$shotcut_src/ui.qml" "$SHOTCUT_FILTERS/vireloom_rain"
  if [ -z "$PREFIX" ]; then
    echo "Shotcut: installed into its system folder $SHOTCUT_FILTERS (Shotcut 22.12 reads no per-user filter folder)"
  elif [ -n "$(shotcut_qml_dir)" ] && [ "$(shotcut_qml_dir)/filters" != "$SHOTCUT_FILTERS" ]; then
    echo "Shotcut: note that the shotcut on PATH reads $(shotcut_qml_dir)/filters, not this prefix"
  fi
else
  echo "Shotcut: NOT installed. Shotcut 22.12 reads filters only from its system folder"
  echo "  $SHOTCUT_FILTERS, which this user cannot write. To add Vireloom Rain there, for everyone:"
  echo "  sudo ./scripts/install-frei0r.sh --prefix ${SHOTCUT_FILTERS%/share/shotcut/qml/filters}"
fi

make_dir "$(dirname "$MANIFEST")"
# Kept across installs: a path installed before and again now is listed once.
{ [ -f "$MANIFEST" ] && cat "$MANIFEST"; printf '%s\n' "${installed[@]}"; } | sort -u > "$MANIFEST.tmp"
mv "$MANIFEST.tmp" "$MANIFEST"
echo "recorded in $MANIFEST (./scripts/install-frei0r.sh${PREFIX:+ --prefix $PREFIX} --uninstall removes them)"

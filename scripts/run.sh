#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds the optimised program and runs the main job.
#   With a display: the main window (on the built-in Flytec simulator when no
#   instrument port is attached).
#   Without one: a command-line job that downloads a flight from the built-in
#   Flytec simulator into an IGC file and prints where the file is.
# Arguments, when given, go to build/kestrum instead (see build/kestrum --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
scripts/install-desktop.sh || echo "warning: the desktop entry could not be installed" >&2

if [ $# -gt 0 ]; then exec build/kestrum "$@"; fi

shopt -s nullglob
ports=(/dev/ttyUSB* /dev/ttyACM* /dev/rfcomm*)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  if [ ${#ports[@]} -eq 0 ]; then
    echo "No instrument port found: the built-in Flytec simulator is the port (menu Logs > Read Flytec 50xx/60xx)."
    exec build/kestrum /COM=sim:flytec
  fi
  exec build/kestrum
fi

out=${KESTRUM_DEMO_DIR:-$HOME/kestrum-flights}
mkdir -p "$out"
echo "No display: downloading a flight from the built-in Flytec simulator into $out/"
if file=$(build/kestrum /IGC_LOG="$out/" /GPS=IQCOMPEO /COM=sim:flytec /TRACK=0 /EXIT /WIN=0); then
  echo "Flight saved: $file"
  head -3 "$file"
  echo "Fixes: $(grep -c '^B' "$file")"
else
  echo "The download failed (see the messages above)." >&2
  exit 1
fi

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main window while it works on a large track: opens FILE, then the
# flight statistics of all its positions, saves the window during each
# computation (docs/large-reading.png, docs/large-statistics.png), halts the
# statistics and prints the longest time the window's event loop was away,
# how long the halt took and whether the track log stayed as it was.
#   scripts/repeat-igc.py ../shared/flights/trifai-xcontest-307.57.igc /tmp/big.igc 200
#   scripts/large-track-shots.sh /tmp/big.igc [FOLDER]
# BUILD_DIR (default build/) holds kestrum-large-shots.
set -euo pipefail
cd "$(dirname "$0")/.."
file=${1:?usage: scripts/large-track-shots.sh FILE.igc [FOLDER]}
out=${2:-docs}
build=${BUILD_DIR:-build}
[ -x "$build/kestrum-large-shots" ] || cmake --build "$build" --target kestrum-large-shots
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$out"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home" \
  QT_QPA_PLATFORM=xcb timeout 1200 xvfb-run -a -s '-screen 0 1366x768x24' "$build/kestrum-large-shots" "$out" "$file"

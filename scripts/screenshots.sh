#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the README's screenshots again, as a new user sees the program: a
# fresh settings folder, a virtual 1366 x 768 screen (Xvfb), a flight
# downloaded from the built-in Flytec simulator, then the flight statistics
# and the OLC statistics of that flight; then the competition dialogs and
# the station window downloading four simulated instruments at once.
#   docs/main-window.png  docs/flight-statistics.png  docs/olc-statistics.png
#   docs/competition-mode.png  docs/competition-save.png
#   docs/station-running.png  docs/station.png
# BUILD_DIR (default build/) holds kestrum-shots; it is built when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ ! -x "$build/kestrum-shots" ]; then
  scripts/deps.sh
  scripts/build.sh release
  build=build
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p docs
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home" \
  QT_QPA_PLATFORM=xcb timeout 300 xvfb-run -a -s '-screen 0 1366x768x24' "$build/kestrum-shots" docs
# The competition dialogs; the README shows the mode dialog (the way to the
# station), the save dialog the operator sees all day, and the station.
shots=$(mktemp -d)
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home" \
  QT_QPA_PLATFORM=xcb timeout 300 xvfb-run -a -s '-screen 0 1366x768x24' "$build/kestrum-shots" "$shots" --competition
cp "$shots/competition-mode.png" "$shots/competition-save.png" "$shots/station-running.png" "$shots/station.png" docs/
rm -rf "$shots"

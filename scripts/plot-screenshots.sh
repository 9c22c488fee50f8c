#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes docs/plot-*.png, the README's pictures of the plot windows,
# from a real flight (default: the shared trifai-xcontest-189.65.igc) under
# a virtual display, with a settings folder of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
flight=${1:-../shared/flights/trifai-xcontest-189.65.igc}
[ -x build/kestrum-plot-shots ] || scripts/build.sh release
cfg=$(mktemp -d)
trap 'rm -rf "$cfg"' EXIT
XDG_CONFIG_HOME=$cfg xvfb-run -a -s '-screen 0 1366x768x24' build/kestrum-plot-shots docs "$flight"

#!/usr/bin/env bash
# Installs what is needed, builds the optimised program and runs the main job:
# with a display, the main window; without one, a download from the built-in
# instrument simulator into a signed IGC file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
exec build/kestrum "$@"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Kestrum's distance optimisation next to npm's igc-xc-score on the same IGC
# files, in one run:
#   bash bench/xc_compare.sh [--maxtime S] [--gap M] [file.igc...]
# Default: every flight in ../shared/flights. Installs igc-xc-score and
# igc-parser into tools/node_modules when absent, builds bench_xc_compare
# optimised (in build-bench/, or $KESTRUM_BENCH_BUILD) and runs it. GCC 12
# at -O3 reports -Wrestrict inside std::string where there is no overlap, so
# that one warning does not stop this build.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
if [ ! -d "$top/tools/node_modules/igc-xc-score" ] || [ ! -d "$top/tools/node_modules/igc-parser" ]; then
  (cd "$top/tools" && npm install --no-audit --no-fund --loglevel=error)
fi
build="${KESTRUM_BENCH_BUILD:-$top/build-bench}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUM_GUI=OFF \
  -DKESTRUM_TESTS=OFF -DKESTRUM_BENCH=ON -DCMAKE_CXX_FLAGS="-Wno-error=restrict" >/dev/null
cmake --build "$build" --target bench_xc_compare >"$build/xc_compare-build.log" 2>&1 ||
  { tail -30 "$build/xc_compare-build.log" >&2; exit 1; }
exec "$build/bench_xc_compare" "$@"

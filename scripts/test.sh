#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds with sanitizers, and runs every test, then
# builds the plain Release configuration with tests (as a packager does),
# runs every test there too, builds the Debian package from it, then runs
# the fuzzers for a bounded time.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh asan
# Servers the internet tests need live on 127.0.0.1 for the length of the run.
. scripts/test-servers.sh
start_test_servers
trap stop_test_servers EXIT
# Qt tests without a display use the offscreen platform.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd build-asan && ctest --output-on-failure -j "$(nproc)" --timeout 600)
# Sessions run in parallel: their framework and the server and station tests
# once more under ThreadSanitizer (only those targets are built; the server
# tests fork their Python clients while session threads run).
scripts/build.sh tsan
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$PWD/../scripts/tsan.supp" \
  ctest --output-on-failure -j "$(nproc)" --timeout 900 -L '^(link|parallel)$')
scripts/build.sh packager
# The same tests in that plain Release build, as a packager runs them (the
# servers above still listen): no test may hold in one build only. This adds
# about 8 minutes to CI on a two-core machine (454 s for 667 tests; the
# sanitizer run above takes about 17).
(cd build-rel && ctest --output-on-failure -j "$(nproc)" --timeout 600)
# The Debian package from that build (no second compile) and its checks:
# lintian, the package's data files, and the unpacked programs at work.
deb=$(scripts/package.sh | tail -1)
scripts/check-package.sh "$deb"
scripts/build.sh fuzz
scripts/fuzz.sh

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# build.sh release|asan|tsan|fuzz|packager : configures and builds one of the builds.
#   release  -> build/       optimised program, simulators and benchmarks
#   asan     -> build-asan/  every test, under AddressSanitizer and UBSan
#   fuzz     -> build-fuzz/  clang + libFuzzer, parser libraries and fuzz targets only
#   tsan     -> build-tsan/  ThreadSanitizer, only the tests of parallel sessions
#                            (test_link: the session framework; test_parallel:
#                            the server and the station with several sessions)
#   packager -> build-rel/   the plain Release build with tests, configured as a
#                            packager would (no extra options); fails on any warning
# The project's own builds treat warnings as errors (KESTRUM_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
jobs=${JOBS:-$(nproc)}
werror=-DKESTRUM_WERROR=ON
# ccache, where installed, makes rebuilds of other checkouts of the same tree cheap.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
case "$kind" in
  release) cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUM_TESTS=OFF $werror "${launcher[@]}" >/dev/null
           cmake --build build -j "$jobs" ;;
  asan)    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRUM_SANITIZE=ON -DKESTRUM_BENCH=OFF $werror "${launcher[@]}" >/dev/null
           cmake --build build-asan -j "$jobs" ;;
  tsan)    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRUM_TSAN=ON -DKESTRUM_BENCH=OFF $werror "${launcher[@]}" >/dev/null
           cmake --build build-tsan -j "$jobs" --target test_link test_parallel ;;
  fuzz)    CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRUM_FUZZ=ON -DKESTRUM_TESTS=OFF -DKESTRUM_BENCH=OFF -DKESTRUM_GUI=OFF $werror >/dev/null
           cmake --build build-fuzz -j "$jobs" ;;
  packager)
           # Exactly what a packager types; the tests at -O3 show warnings the
           # Debug builds cannot. Warnings are not errors here, so they are
           # caught from the build's output instead.
           cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
           log=build-rel/build-output.log
           cmake --build build-rel -j "$jobs" 2>&1 | tee "$log"
           [ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
           if grep -q 'warning:' "$log"; then
             echo "build: the plain Release build gave warnings (see $log)" >&2
             exit 1
           fi ;;
  *) echo "usage: $0 release|asan|tsan|fuzz|packager" >&2; exit 2 ;;
esac

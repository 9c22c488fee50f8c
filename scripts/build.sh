#!/usr/bin/env bash
# build.sh release|asan|fuzz : configures and builds one of the three builds.
#   release -> build/       optimised program, simulators and benchmarks
#   asan    -> build-asan/  every test, under AddressSanitizer and UBSan
#   fuzz    -> build-fuzz/  clang + libFuzzer, parser libraries and fuzz targets only
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
jobs=${JOBS:-$(nproc)}
case "$kind" in
  release) cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUM_TESTS=OFF >/dev/null
           cmake --build build -j "$jobs" ;;
  asan)    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRUM_SANITIZE=ON -DKESTRUM_BENCH=OFF >/dev/null
           cmake --build build-asan -j "$jobs" ;;
  fuzz)    CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRUM_FUZZ=ON -DKESTRUM_TESTS=OFF -DKESTRUM_BENCH=OFF -DKESTRUM_GUI=OFF >/dev/null
           cmake --build build-fuzz -j "$jobs" ;;
  *) echo "usage: $0 release|asan|fuzz" >&2; exit 2 ;;
esac

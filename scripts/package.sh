#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# package.sh: builds the Debian package dist/kestrum_VERSION_ARCH.deb from
# this tree (as root on a fresh machine it first installs what the build
# needs). The programs come from the plain Release build in build-rel/,
# configured exactly as `scripts/build.sh packager` does, so a tree built
# for the tests is packaged without compiling again; only the programs and
# their data are built. CPack's DEB generator makes the package; its
# dependencies come from dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then scripts/deps.sh; fi
for tool in cmake ninja cpack dpkg-shlibdeps rsvg-convert; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (run scripts/deps.sh as root)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import markdown' 2>/dev/null ||
  { echo "package: python3-markdown is missing (run scripts/deps.sh as root)" >&2; exit 1; }
cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-rel -j "${JOBS:-$(nproc)}" --target kestrum kestrum-sim kestrum_data
work=build-rel/cpack
rm -rf "$work"
# A umask of 0002 (or 0077) would give the package's files odd modes.
(umask 022 && cpack --config build-rel/CPackConfig.cmake -B "$work" >"$work.log" 2>&1) ||
  { cat "$work.log" >&2; echo "package: cpack failed" >&2; exit 1; }
mkdir -p dist
shopt -s nullglob
debs=("$work"/kestrum_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "package: cpack made ${#debs[@]} packages" >&2; exit 1; }
mv -f "${debs[0]}" dist/
echo "dist/$(basename "${debs[0]}")"

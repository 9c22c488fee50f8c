#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs everything Kestrum needs to build, run and test on Debian 12 (as root).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-charts-dev qt6-svg-dev libgl-dev libusb-1.0-0-dev libhidapi-dev libcurl4-openssl-dev
  libssl-dev libgeographiclib-dev libsecret-1-dev
  # the Debian package (scripts/package.sh) and its checks
  dpkg-dev librsvg2-bin python3-markdown lintian appstream desktop-file-utils man-db
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # a display for the window when none is attached, and screenshots
  xvfb xauth
  # independent checks (mtkbabel; ragel and libusb-dev build gipsy's gpstest from
  # ../shared/outside-clients at test time)
  gpsbabel geographiclib-tools libxml2-utils mtkbabel ragel libusb-dev
  # servers the internet tests talk to on 127.0.0.1
  python3 python3-pyftpdlib
  # a real Secret Service for the keyring tests, on a private session bus
  dbus-daemon gnome-keyring
  # faster rebuilds for developers (used when present)
  ccache
)

need_install=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need_install+=("$p")
done
command -v node >/dev/null || need_install+=(nodejs)
command -v npm >/dev/null || need_install+=(npm)

if [ ${#need_install[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${need_install[*]} (run as root to install them)" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need_install[@]}"
fi

# Device rules (packaging/udev/*.rules): instruments on USB HID and raw USB
# open for the user at the machine without root rights.
if [ "$(id -u)" -eq 0 ] && [ -d /etc/udev/rules.d ]; then
  for rule in packaging/udev/*.rules; do
    [ -e "$rule" ] && install -m 0644 "$rule" /etc/udev/rules.d/
  done
  if command -v udevadm >/dev/null; then udevadm control --reload-rules 2>/dev/null || true; fi
fi

# The outside checks from the npm registry (igc-parser, igc-xc-score, polyline).
if [ ! -d tools/node_modules/igc-parser ] || [ ! -d tools/node_modules/igc-xc-score ] || [ ! -d tools/node_modules/@mapbox/polyline ]; then
  (cd tools && npm install --no-audit --no-fund --loglevel=error) || echo "warning: npm install failed; tests that need igc-parser or igc-xc-score will skip" >&2
fi

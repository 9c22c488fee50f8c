#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts Kestrum into the user's application menu: the desktop entry (starting
# this checkout's build/kestrum) and its icon, under $XDG_DATA_HOME
# (~/.local/share). Run by run.sh; harmless to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
data=${XDG_DATA_HOME:-$HOME/.local/share}
install -D -m 644 gui/data/kestrum.svg "$data/icons/hicolor/scalable/apps/kestrum.svg"
mkdir -p "$data/applications"
tmp=$(mktemp "$data/applications/.kestrum.XXXXXX")
sed "s|^Exec=kestrum |Exec=\"$PWD/build/kestrum\" |" gui/data/kestrum.desktop > "$tmp"
chmod 644 "$tmp"
mv "$tmp" "$data/applications/kestrum.desktop"
command -v update-desktop-database >/dev/null && update-desktop-database -q "$data/applications" || true
echo "Desktop entry: $data/applications/kestrum.desktop"

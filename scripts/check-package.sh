#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# check-package.sh [PACKAGE.deb]: the package checks CI runs (no root
# rights, nothing installed): lintian with no errors and no warning the
# README does not explain; the AppStream metadata, desktop entry and manual
# pages as their own tools read them; then the package unpacked with
# dpkg-deb -x, its `kestrum --version`, and a command-line download by the
# unpacked kestrum from the unpacked kestrum-sim. Exits non-zero on a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
debs=(dist/kestrum_*.deb)
deb=${1:-${debs[-1]:-}}
[ -f "$deb" ] || { echo "check-package: no package (run scripts/package.sh)" >&2; exit 1; }
fail() { echo "check-package: $*" >&2; exit 1; }

# lintian: errors fail; each warning's tag must be explained in the README.
lint=$(lintian --fail-on none "$deb" 2>&1)
[ -z "$lint" ] || printf '%s\n' "$lint"
grep -q '^E: ' <<<"$lint" && fail "lintian reports errors"
for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9+.-]*\).*/\1/p' <<<"$lint" | sort -u); do
  grep -q -- "\`$tag\`" README.md || fail "lintian warning $tag is not explained in README.md"
done

root=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$root"; }
trap cleanup EXIT
dpkg-deb -x "$deb" "$root/pkg"
p=$root/pkg/usr
for f in bin/kestrum bin/kestrum-sim share/applications/kestrum.desktop share/metainfo/org.kestrum.Kestrum.metainfo.xml \
         share/mime/packages/kestrum.xml share/icons/hicolor/scalable/apps/kestrum.svg \
         share/icons/hicolor/48x48/apps/kestrum.png share/man/man1/kestrum.1.gz share/man/man1/kestrum-sim.1.gz \
         lib/udev/rules.d/51-kestrum-garmin.rules lib/udev/rules.d/60-kestrum-syride.rules \
         share/kestrum/manual/index.html share/doc/kestrum/copyright; do
  [ -f "$p/$f" ] || fail "the package lacks /usr/$f"
done
appstreamcli validate --no-net "$p/share/metainfo/org.kestrum.Kestrum.metainfo.xml" >/dev/null ||
  fail "appstreamcli refuses the metainfo file"
desktop-file-validate "$p/share/applications/kestrum.desktop" || fail "desktop-file-validate refuses the entry"
xmllint --noout "$p/share/mime/packages/kestrum.xml"
for page in kestrum kestrum-sim; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$p/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done

# The unpacked programs run with the system's libraries.
version=$("$p/bin/kestrum" --version)
grep -q "GPL-3.0-or-later" <<<"$version" || fail "kestrum --version names no licence: $version"
"$p/bin/kestrum-sim" flytec >"$root/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 600); do [ -s "$root/sim.out" ] && break; sleep 0.1; done
pty=$(head -1 "$root/sim.out")
[ -c "$pty" ] || fail "kestrum-sim gave no terminal: $(cat "$root/sim.out")"
mkdir "$root/flights"
file=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$root/config" \
       "$p/bin/kestrum" "/IGC_LOG=$root/flights/" /GPS=IQCOMPEO "/COM=$pty" /TRACK=0 /EXIT /WIN=0) ||
  fail "the unpacked kestrum's download failed"
[ -f "$file" ] && grep -q '^B' "$file" && grep -q '^G' "$file" || fail "no signed flight in $file"
[ ! -e "$root/config/kestrum/kestrum.ini" ] || fail "a command-line job saved settings"
echo "check-package: $deb: $(grep -c '^B' "$file") fixes downloaded by the unpacked programs; $(head -1 <<<"$version")"

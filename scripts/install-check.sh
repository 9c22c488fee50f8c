#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# install-check.sh [PACKAGE.deb] (as root, on a machine where installing is
# allowed): installs the package with apt-get, downloads a flight from the
# installed kestrum-sim with the installed kestrum as an ordinary user in
# the dialout group, then purges the package and checks that none of its
# files is left. The check user (kestrum-check) is made for the run and
# removed with its home afterwards. CI skips this: it changes the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
debs=(dist/kestrum_*.deb)
deb=${1:-${debs[-1]:-}}
fail() { echo "install-check: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root"
[ -f "$deb" ] || fail "no package (run scripts/package.sh)"
if dpkg-query -W -f='${Status}' kestrum 2>/dev/null | grep -q "install ok installed"; then
  fail "kestrum is installed already; remove it first (apt-get purge kestrum)"
fi
user=kestrum-check
id "$user" >/dev/null 2>&1 && fail "user $user exists already"
# The package's own files (directories it shares with others, such as
# /usr/bin, stay).
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
dirs=(/usr/share/kestrum /usr/share/doc/kestrum)

cleanup() {
  userdel -r "$user" 2>/dev/null || true
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q kestrum >/dev/null 2>&1 || true
}
trap cleanup EXIT
# No recommended packages: the check should not change more of the machine
# than the package itself (the desktop's xdg-utils is only recommended).
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "./$deb"
# The desktop learned the IGC type (shared-mime-info's trigger ran).
grep -q '^[0-9]*:application/vnd.fai.igc:\*\.igc$' /usr/share/mime/globs2 || fail "the IGC file type is not registered"
useradd -m -G dialout -s /bin/bash "$user"
out=$(runuser -u "$user" -- bash -c '
  set -euo pipefail
  cd
  kestrum-sim flytec > sim.out 2>&1 &
  sim=$!
  trap "kill $sim" EXIT
  for _ in $(seq 600); do [ -s sim.out ] && break; sleep 0.1; done
  mkdir -p flights
  env -u DISPLAY -u WAYLAND_DISPLAY kestrum /IGC_LOG=$HOME/flights/ /GPS=IQCOMPEO /COM=$(head -1 sim.out) /TRACK=0 /WIN=0
  id -nG') || fail "the download as $user failed"
file=$(head -1 <<<"$out")
grep -qw dialout <<<"$out" || fail "$user is not in dialout"
grep -q '^G' "$file" || fail "no signed flight in $file"
echo "install-check: $user downloaded $(grep -c '^B' "$file") fixes into $file"
userdel -r "$user" 2>/dev/null
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q kestrum
left=()
while IFS= read -r f; do [ -e "$f" ] || [ -L "$f" ] && left+=("$f"); done <<<"$files"
for d in "${dirs[@]}"; do [ -e "$d" ] && left+=("$d"); done
grep -q 'application/vnd.fai.igc' /usr/share/mime/globs2 && left+=("the IGC type in /usr/share/mime/globs2")
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"
trap - EXIT
echo "install-check: installed, used and purged; no file of the package is left"

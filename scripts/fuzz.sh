#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the fuzz targets in build-fuzz/ (all, or those named as arguments:
# scripts/fuzz.sh pilot_list xml). Fails on the first crash, leak, timeout or
# undefined behaviour (the fuzz build does not recover from UBSan reports).
#
# The gate (the default; scripts/test.sh and CI run it): every target reads
# its seed corpus fuzz/corpus/<name>/ in name order and then walks the number
# of mutated inputs that fuzz/runs.txt gives it (about ten seconds each on a
# two-core laptop; FUZZ_RUNS_SCALE multiplies them) from seed FUZZ_SEED
# (default 1). Comparison-guided mutation is off in the gate: libFuzzer keeps
# the operands of recent comparisons, code and heap addresses among them, and
# load-address randomisation changes those on every run (the fuzz build also
# leaves out stack-depth coverage, for the same reason). So the gate walks
# the same inputs on every machine with the same compiler: a gate
# that passes here passes anywhere, and a finding elsewhere is the same run
# here. A slow machine stops a target after FUZZ_CAP_SECONDS (default 300):
# the first part of the same walk.
#
# The hunt (FUZZ_HUNT_SECONDS=N): every target N seconds from a seed of
# libFuzzer's choosing with comparison-guided mutation on, keeping what it
# learns in build-fuzz/corpus-run/<name>/ for the next hunt. This is where
# new faults are found; an input worth keeping goes into fuzz/corpus/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
hunt=${FUZZ_HUNT_SECONDS:-}
seed=${FUZZ_SEED:-1}
scale=${FUZZ_RUNS_SCALE:-1}
cap=${FUZZ_CAP_SECONDS:-300}
shopt -s nullglob
if [ $# -gt 0 ]; then
  targets=()
  for n in "$@"; do targets+=("build-fuzz/${n%_fuzz}_fuzz"); done
else
  targets=(build-fuzz/*_fuzz)
fi
if [ ${#targets[@]} -eq 0 ]; then echo "fuzz: no targets built"; exit 0; fi
if [ -n "$hunt" ]; then
  echo "fuzz: hunt, ${#targets[@]} targets, ${hunt}s each"
else
  echo "fuzz: gate, ${#targets[@]} targets, seed $seed, runs from fuzz/runs.txt x $scale"
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in "${targets[@]}"; do
  name=$(basename "$t" _fuzz)
  [ -x "$t" ] || { echo "fuzz: $t is not built"; exit 1; }
  seeds=fuzz/corpus/$name
  log=build-fuzz/$name.log
  rm -f build-fuzz/crash-* build-fuzz/leak-* build-fuzz/timeout-* build-fuzz/oom-*
  common=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/)
  if [ -n "$hunt" ]; then
    work=build-fuzz/corpus-run/$name
    mkdir -p "$work"
    echo "fuzz: $name for ${hunt}s"
    args=("${common[@]}" -max_total_time="$hunt" "$work")
    [ -d "$seeds" ] && args+=("$seeds")
  else
    runs=$(awk -v n="$name" '$1 == n { print $2 }' fuzz/runs.txt)
    if [ -z "$runs" ]; then
      echo "fuzz: $name has no run count in fuzz/runs.txt"
      exit 1
    fi
    runs=$(awk -v r="$runs" -v s="$scale" 'BEGIN { printf "%d", r * s }')
    list=build-fuzz/$name.seeds
    # A list in name order: a folder's own order differs between file systems.
    # The list is comma-separated and libFuzzer skips a name it cannot open
    # without a word, so a seed whose name holds a comma would silently drop out.
    names=""
    [ -d "$seeds" ] && names=$(cd "$seeds" && LC_ALL=C ls -1)
    if [[ "$names" == *,* ]]; then
      echo "fuzz: a seed file name in $seeds holds a comma; rename it"
      exit 1
    fi
    if [ -n "$names" ]; then sed "s|^|$seeds/|" <<< "$names" | paste -sd, > "$list"; else : > "$list"; fi
    echo "fuzz: $name, $runs runs"
    args=("${common[@]}" -seed="$seed" -runs="$runs" -use_cmp=0 -max_total_time="$cap")
    [ -s "$list" ] && args+=(-seed_inputs=@"$list")
  fi
  if "$t" "${args[@]}" > "$log" 2>&1; then
    tail -6 "$log"
  else
    # The whole report and the input that caused it, so that a finding on a
    # machine far away can be replayed here: base64 -d > x; build-fuzz/<name>_fuzz x
    grep -v '^#[0-9]' "$log" | tail -80
    for a in build-fuzz/crash-* build-fuzz/leak-* build-fuzz/timeout-* build-fuzz/oom-*; do
      [ -f "$a" ] || continue
      echo "fuzz: $name input $(basename "$a") ($(stat -c %s "$a") bytes), base64:"
      head -c 65536 "$a" | base64 -w 120
    done
    echo "fuzz: $name FAILED"
    exit 1
  fi
done

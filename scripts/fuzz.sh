#!/usr/bin/env bash
# Runs every fuzz target from its seed corpus in fuzz/corpus/<name>/, sharing
# one time budget: FUZZ_TOTAL_SECONDS (default 420) split evenly, each target
# at least FUZZ_MIN_SECONDS (default 10). Fails on the first crash, leak or
# undefined behaviour (the fuzz build does not recover from UBSan reports).
# FUZZ_SEED (default 1) fixes libFuzzer's random seed; FUZZ_SEED=0 lets
# libFuzzer pick one (for longer hunts: FUZZ_SEED=0 FUZZ_TOTAL_SECONDS=3600
# scripts/fuzz.sh). A fixed seed does not make two machines walk the same
# inputs: the seed files' listing order and the machine's speed differ.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${FUZZ_TOTAL_SECONDS:-420}
least=${FUZZ_MIN_SECONDS:-10}
seed=${FUZZ_SEED:-1}
shopt -s nullglob
targets=(build-fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then echo "fuzz: no targets built"; exit 0; fi
secs=$(( total / ${#targets[@]} ))
[ "$secs" -ge "$least" ] || secs=$least
echo "fuzz: ${#targets[@]} targets, ${secs}s each"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in "${targets[@]}"; do
  name=$(basename "$t" _fuzz)
  seeds=fuzz/corpus/$name
  work=build-fuzz/corpus-run/$name
  mkdir -p "$work"
  echo "fuzz: $name for ${secs}s"
  log=build-fuzz/$name.log
  rm -f build-fuzz/crash-* build-fuzz/leak-* build-fuzz/timeout-* build-fuzz/oom-*
  if "$t" -max_total_time="$secs" -seed="$seed" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix=build-fuzz/ "$work" $( [ -d "$seeds" ] && echo "$seeds" ) > "$log" 2>&1; then
    tail -12 "$log"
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

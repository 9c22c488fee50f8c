#!/usr/bin/env bash
# Runs every fuzz target from its seed corpus in fuzz/corpus/<name>/, sharing
# one time budget: FUZZ_TOTAL_SECONDS (default 420) split evenly, each target
# at least FUZZ_MIN_SECONDS (default 10). Fails on the first crash, leak or
# undefined behaviour (the fuzz build does not recover from UBSan reports).
set -euo pipefail
cd "$(dirname "$0")/.."
total=${FUZZ_TOTAL_SECONDS:-420}
least=${FUZZ_MIN_SECONDS:-10}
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
  "$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix=build-fuzz/ "$work" $( [ -d "$seeds" ] && echo "$seeds" ) 2>&1 | tail -12
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz: $name FAILED"; exit 1; }
done

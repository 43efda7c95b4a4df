#!/usr/bin/env bash
# Fuzzes every target for a long while (not part of the tests): each target runs for
# FUZZ_SECONDS (default 1800) on a copy of its corpus, JOBS targets at a time (default 2),
# at the lowest CPU priority. The inputs each run found stay in build/fuzz-long/<target>/corpus
# (merge a few into fuzz/corpus with the target's -merge=1 when they are worth keeping);
# crashes are left in build/fuzz-long/<target>/ and make the script fail.
# Prints each target's executions and coverage at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-1800}"
jobs="${JOBS:-2}"
scripts/build.sh fuzz
out=build/fuzz-long
mkdir -p "$out"

run_one() {
  local target=$1 name work
  name=$(basename "$target")
  work="$out/$name"
  rm -rf "$work" && mkdir -p "$work/corpus"
  cp -r "fuzz/corpus/${name#fuzz_}/." "$work/corpus/"
  (cd "$work" && nice -n 19 "../../../$target" -max_total_time="$seconds" -max_len=65536 \
    -print_final_stats=1 corpus >log 2>&1) || echo "$name: FAILED (see $work/log)"
  echo "$name: $(grep -E '^stat::number_of_executed_units' "$work/log" | awk '{print $2}') executions," \
    "$(grep -oE 'cov: [0-9]+' "$work/log" | tail -n 1)"
}

for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  run_one "$target" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 5; done
done
wait

if ls "$out"/*/crash-* "$out"/*/leak-* "$out"/*/timeout-* >/dev/null 2>&1; then
  echo "crashes found:"; ls "$out"/*/crash-* "$out"/*/leak-* "$out"/*/timeout-* 2>/dev/null
  exit 1
fi

#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each for SECONDS (default 60) from its committed corpus.
# New inputs go to a scratch corpus under build/fuzz-corpus; crashes are written to
# build/fuzz-findings and fail the run: copy them into fuzz/corpus/<target>/ as regressions.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

mkdir -p build/fuzz-findings
status=0
for target in "${targets[@]}"; do
  scratch="build/fuzz-corpus/$target"
  mkdir -p "$scratch"
  echo "== fuzz_$target for ${seconds}s =="
  if ! "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build/fuzz-findings/$target-" "$scratch" "fuzz/corpus/$target" \
      2> "build/fuzz-findings/$target.log"; then
    status=1
    tail -40 "build/fuzz-findings/$target.log"
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done )' \
    "build/fuzz-findings/$target.log" || true
done
exit $status

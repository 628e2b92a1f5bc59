#!/usr/bin/env bash
# Runs each fuzz target (fuzz/*_fuzz.cpp, built by `make fuzz` into build-fuzz/) for a set time, starting
# from its seed corpus in fuzz/corpus/<target>/. Every seed runs first, so a crash input kept there as a
# regression input fails at once. New inputs go to a scratch folder in the build folder, never into the
# tree; a crash is written to <build>/crashes/<target>-crash-<sha1> and fails the run.
#
#   scripts/run-fuzzers.sh [TARGET...]    all targets by default
#
# FUZZ_BUILD names the build folder (default build-fuzz), FUZZ_SECONDS the time per target (default 180).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${FUZZ_BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-180}
if (($#)); then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

mkdir -p "$BUILD/crashes"
passed=0
failed=0
for target in "${targets[@]}"; do
  binary="$BUILD/fuzz/${target}_fuzz"
  [ -x "$binary" ] || { echo "fuzz: $binary is missing: run make fuzz" >&2; exit 2; }
  scratch="$BUILD/fuzz-corpus/$target"
  log="$BUILD/fuzz-$target.log"
  mkdir -p "$scratch"
  # -timeout: an input that takes this long is a hang, reported like a crash.
  if "$binary" -max_total_time="$SECONDS_EACH" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$BUILD/crashes/$target-" "$scratch" "fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: ${runs:-?} inputs in ${SECONDS_EACH} s, no failure"
    passed=$((passed + 1))
  else
    echo "fuzz: $target FAILED (full log: $log); its end:" >&2
    tail -n 40 "$log" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))

#!/usr/bin/env bash
# Runs each fuzz target (fuzz/*_fuzz.cpp, built by `make fuzz` into build-fuzz/) for a set time, starting
# from its seed corpus in fuzz/corpus/<target>/. Every seed runs first, so a crash input kept there as a
# regression input fails at once. New inputs go to a scratch folder in the build folder, never into the
# tree; a crash is written to <build>/crashes/<target>-crash-<sha1> and fails the run.
#
#   scripts/run-fuzzers.sh [TARGET...]    all targets by default
#
# FUZZ_BUILD names the build folder (default build-fuzz), FUZZ_SECONDS the time per target (default 180),
# FUZZ_JOBS how many targets run at once (default: the number of cores).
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
for target in "${targets[@]}"; do
  [ -x "$BUILD/fuzz/${target}_fuzz" ] || { echo "fuzz: $BUILD/fuzz/${target}_fuzz is missing: run make fuzz" >&2; exit 2; }
done

# One target: its verdict line on success, the end of its log on failure; the exit status says which.
fuzz_one() {
  local target=$1 binary="$BUILD/fuzz/$1_fuzz" scratch="$BUILD/fuzz-corpus/$1" log="$BUILD/fuzz-$1.log"
  mkdir -p "$scratch"
  # -timeout: an input that takes this long is a hang, reported like a crash.
  if "$binary" -max_total_time="$SECONDS_EACH" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$BUILD/crashes/$target-" "$scratch" "fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: ${runs:-?} inputs in ${SECONDS_EACH} s, no failure"
  else
    { echo "fuzz: $target FAILED (full log: $log); its end:"; tail -n 40 "$log"; } >&2
    return 1
  fi
}

# FUZZ_JOBS targets at a time (default: one per core): each is a single process on one core, so on an idle
# machine every target still gets its FUZZ_SECONDS of a whole core.
JOBS_EACH=${FUZZ_JOBS:-$(nproc)}
passed=0
failed=0
running=()
for target in "${targets[@]}"; do
  if ((${#running[@]} >= JOBS_EACH)); then
    if wait "${running[0]}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    running=("${running[@]:1}")
  fi
  fuzz_one "$target" &
  running+=($!)
done
for pid in "${running[@]}"; do
  if wait "$pid"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))

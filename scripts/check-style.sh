#!/usr/bin/env bash
# The style check behind `make lint` (and so `make test` and CI): clang-format's layout over every C++ file of
# src/ cmd/ tests/ bench/ fuzz/, then clang-tidy (.clang-tidy: naming and a few bug-prone checks) over the
# program's translation units in src/ and cmd/ and the fuzz targets. Exits non-zero on any finding and says
# what to run.
#
#   scripts/check-style.sh            both checks
#   scripts/check-style.sh format     the layout only (seconds)
#   scripts/check-style.sh tidy       clang-tidy only (minutes: every unit is parsed)
#   scripts/check-style.sh --fix      rewrite the layout in place (clang-tidy's findings are fixed by hand)
#
# BUILD names the build folder whose compile_commands.json clang-tidy reads (default: build), FUZZ_BUILD
# the fuzz targets' one (default: BUILD-fuzz); JOBS the number of clang-tidy processes (default: the number
# of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}
mode=${1:-all}
case "$mode" in
  all | format | tidy | --fix) ;;
  *) echo "usage: $0 [format|tidy|--fix]" >&2; exit 2 ;;
esac

# The configuration is written for version 14 (Debian 12); another version lays some lines out differently.
pick() { for t in "$@"; do command -v "$t" >/dev/null && { echo "$t"; return; }; done; }
CLANG_FORMAT=$(pick clang-format-14 clang-format)
CLANG_TIDY=$(pick clang-tidy-14 clang-tidy)
RUN_CLANG_TIDY=$(pick run-clang-tidy-14 run-clang-tidy)
[ -n "$CLANG_FORMAT" ] && [ -n "$CLANG_TIDY" ] || {
  echo "clang-format and clang-tidy are missing: run scripts/install-deps.sh (or make deps)" >&2
  exit 2
}

# Every C++ file of ours, tracked or new, but no build tree and no generated code (those live in build*/).
cxx_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- "$@" | grep -E '\.(cpp|cc|h|hpp)$' || true
  else
    find "$@" -path '*/build*' -prune -o -path '*/node_modules' -prune -o -type f \
      \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print
  fi | while read -r f; do [ -f "$f" ] && echo "$f"; done | sort
}

failed=0

if [ "$mode" = --fix ]; then
  cxx_files src cmd tests bench fuzz | xargs -r "$CLANG_FORMAT" -i
  echo "layout rewritten; review with: git diff"
  exit 0
fi

if [ "$mode" = all ] || [ "$mode" = format ]; then
  start=$SECONDS
  mapfile -t files < <(cxx_files src cmd tests bench fuzz)
  if ! "$CLANG_FORMAT" --dry-run --Werror "${files[@]}"; then
    failed=1
    echo >&2
    echo "style: layout differs from .clang-format. Fix with: scripts/check-style.sh --fix" >&2
    echo "       (or clang-format -i on the files named above)" >&2
  fi
  echo "style: clang-format checked ${#files[@]} files in $((SECONDS - start)) s"
fi

# Runs clang-tidy over the units of compile database $1 whose paths match $2 (under this checkout);
# sets tidy_ok=0 on a finding and tidy_count to the number of units.
tidy_database() {
  local build=$1 pattern="^$root/($2)/"
  mapfile -t units < <(/usr/bin/python3 -c 'import json, sys
for entry in json.load(open(sys.argv[1])): print(entry["file"])' "$build/compile_commands.json" |
    grep -E "$pattern" | sort -u)
  # A database from another checkout would match nothing and pass in silence.
  if [ "${#units[@]}" -eq 0 ]; then
    echo "style: $build/compile_commands.json lists no unit under $root/{$2}" >&2
    exit 2
  fi
  tidy_count=${#units[@]}
  if [ -n "$RUN_CLANG_TIDY" ]; then
    # It echoes every command line, colours its output whatever it writes to, and clang-tidy counts the
    # warnings it hid: only the findings are kept, as plain text.
    local tidy
    tidy=$(command -v "$CLANG_TIDY")
    "$RUN_CLANG_TIDY" -clang-tidy-binary "$tidy" -p "$build" -j "$JOBS" -quiet "$pattern" 2>&1 |
      sed -u 's/\x1b\[[0-9;]*m//g' |
      { grep -vE "^$tidy |^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$" || true; } || tidy_ok=0
  else
    printf '%s\n' "${units[@]}" | xargs -r -P "$JOBS" -n 4 "$CLANG_TIDY" -p "$build" --quiet || tidy_ok=0
  fi
}

if [ "$mode" = all ] || [ "$mode" = tidy ]; then
  start=$SECONDS
  root=$(pwd -P)
  tidy_ok=1
  # clang-tidy needs the compile commands and the headers the build generates (protobuf stubs,
  # build_settings.h); a configured and built tree has both, otherwise make them.
  if [ ! -f "$BUILD/compile_commands.json" ]; then
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$BUILD" --target tamlo_proto -j "$JOBS" >/dev/null
  tidy_database "$BUILD" "src|cmd"
  main_count=$tidy_count
  # The fuzz targets are compiled by clang alone, so their commands live in the fuzz configuration; a
  # configured tree is enough, as they include no generated header.
  FUZZ_BUILD=${FUZZ_BUILD:-$BUILD-fuzz}
  if [ ! -f "$FUZZ_BUILD/compile_commands.json" ]; then
    cmake -S . -B "$FUZZ_BUILD" -DCMAKE_CXX_COMPILER="$(pick clang++-14 clang++)" -DTAMLO_BUILD_FUZZ=ON \
      -DTAMLO_BUILD_TESTS=OFF >/dev/null
  fi
  tidy_database "$FUZZ_BUILD" "fuzz"
  if [ "$tidy_ok" = 0 ]; then
    failed=1
    echo >&2
    echo "style: clang-tidy findings above (.clang-tidy). Fix them by hand: a naming finding shows the" >&2
    echo "       expected spelling under the name; CONTRIBUTING.md says why each rule is there." >&2
    echo "       Re-check one file with: $CLANG_TIDY -p $BUILD FILE (a fuzz target: -p $FUZZ_BUILD)" >&2
  fi
  echo "style: clang-tidy checked $main_count units of src/ and cmd/ and $tidy_count of fuzz/ in $((SECONDS - start)) s"
fi

exit "$failed"

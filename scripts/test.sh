#!/usr/bin/env bash
# Builds the project and runs the whole test suite twice: in the normal gcc
# build and under clang with AddressSanitizer and UndefinedBehaviorSanitizer;
# then a bounded fuzzing run of the filter (about a minute).
#
# Quiet by default: for each step it prints the failures (with their output),
# the skipped tests and ctest's summary; the full logs stay in the build
# folders (build/PRESET/build.log, build/PRESET/ctest.log).  --verbose prints
# everything as it happens.  WML_CORPUS_DIR names the sample corpus when it
# is not ../shared/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
verbose=0
[ "${1:-}" = "--verbose" ] && verbose=1
scripts/setup.sh
jobs=$(nproc)

# build PRESET [cmake --build options]
build() {
  local preset=$1; shift
  mkdir -p "build/$preset"
  local log=build/$preset/build.log
  if [ $verbose = 1 ]; then
    cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs" "$@"
    return
  fi
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs" "$@"; } >"$log" 2>&1; then
    grep -E -A12 '^FAILED:|CMake Error' "$log" | head -80 || tail -40 "$log"
    echo "build failed (full log: $log)"
    return 1
  fi
}

# check PRESET [ctest options]: prints everything but the start and pass lines.
check() {
  local preset=$1; shift
  local log=build/$preset/ctest.log
  if [ $verbose = 1 ]; then
    ctest --preset "$preset" -j "$jobs" "$@"
    return
  fi
  local status=0
  ctest --preset "$preset" -j "$jobs" "$@" >"$log" 2>&1 || status=$?
  grep -vE '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$|^Test project |^$' "$log" || true
  echo "(full log: $log)"
  return $status
}

tests/check_corpus.sh "$PWD" || true
for preset in default asan; do
  echo "== $preset"
  build "$preset"
  check "$preset"
done
echo "== fuzz"
build fuzz --target fuzz_deck fuzz_conv
check fuzz

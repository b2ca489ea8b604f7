#!/usr/bin/env bash
# Builds the project and runs the whole test suite in several builds: the
# normal gcc build, Release builds as installed (gcc and clang, warnings as
# errors at full optimisation), clang with AddressSanitizer and
# UndefinedBehaviorSanitizer; then a bounded fuzzing run of the filter
# (about a minute).
#
# Quiet by default: each stage prints a line as it starts and its progress
# (steps built, tests run), then the failures (with their output), the
# skipped tests and ctest's summary; the full logs stay in the build folders
# (build/PRESET/build.log, build/PRESET/ctest.log).  --verbose prints
# everything as it happens.  WML_CORPUS_DIR names the sample corpus when it
# is not ../shared/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
verbose=0
[ "${1:-}" = "--verbose" ] && verbose=1
scripts/setup.sh
jobs=${WML_JOBS:-$(nproc)}   # WML_JOBS=N to build and test with fewer
start=$SECONDS

# stage TEXT: a line that says what starts now and how long the run has taken.
stage() {
  local t=$((SECONDS - start))
  printf '== %s (%d:%02d)\n' "$1" $((t / 60)) $((t % 60))
}

# progress WHAT: reads the build's or the tests' output and prints
# "WHAT k/N" as a line "[k/N] ..." (ninja) or "k/N Test ..." (ctest) passes
# each quarter of N.
progress() {
  local line kn k n shown=0
  while IFS= read -r line; do
    [[ $line =~ ^\ *\[?([0-9]+)/([0-9]+)[]\ ] ]] || continue
    k=${BASH_REMATCH[1]} n=${BASH_REMATCH[2]}
    [ "$n" -gt 0 ] && [ $((k * 4)) -ge $(((shown + 1) * n)) ] || continue
    while [ $((k * 4)) -ge $(((shown + 1) * n)) ]; do shown=$((shown + 1)); done
    echo "   $1 $k/$n"
  done
}

# build PRESET [cmake --build options]
build() {
  local preset=$1; shift
  mkdir -p "build/$preset"
  local log=build/$preset/build.log
  if [ $verbose = 1 ]; then
    cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs" "$@"
    return
  fi
  stage "$preset: build"
  local status
  set +e
  { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs" "$@"; } 2>&1 |
    tee "$log" | progress built
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" != 0 ]; then
    grep -E -A12 '^FAILED:|CMake Error' "$log" | head -80 || tail -40 "$log"
    echo "build failed (full log: $log)"
    return 1
  fi
}

# check PRESET [ctest options]: prints everything but the start and pass
# lines, with the dots that pad a test's name cut so that lines stay within
# 100 columns.
check() {
  local preset=$1; shift
  local log=build/$preset/ctest.log
  if [ $verbose = 1 ]; then
    ctest --preset "$preset" -j "$jobs" "$@"
    return
  fi
  stage "$preset: test"
  local status
  set +e
  ctest --preset "$preset" -j "$jobs" "$@" 2>&1 | tee "$log" | progress ran
  status=${PIPESTATUS[0]}
  set -e
  local quiet='^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
  grep -vE "$quiet|^Test project |^\$" "$log" |
    sed -E '/^ *[0-9]+\/[0-9]+ Test/{s/ \.{4,} */ ... /; s/^(.{97}).{4,}$/\1.../}' || true
  echo "(full log: $log)"
  return "$status"
}

tests/check_corpus.sh "$PWD" || true
for preset in default release release-clang asan; do
  build "$preset"
  check "$preset"
done
build fuzz --target fuzz_deck fuzz_conv fuzz_wbxml fuzz_warc
check fuzz
stage "all passed"

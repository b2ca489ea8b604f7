#!/usr/bin/env bash
# Builds the project and runs the whole test suite twice: in the normal gcc
# build and under clang with AddressSanitizer and UndefinedBehaviorSanitizer;
# then a bounded fuzzing run of the filter.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
for preset in default asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# A bounded libFuzzer run over the whole filter (about a minute).
echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_deck
ctest --preset fuzz

#!/usr/bin/env bash
# Decks per second of the converter over a folder of many decks, with one job
# and with one per core, and a check that both runs wrote the same bytes.
# The folder is the sample corpus copied over and over into a temporary
# folder (10,000 decks unless told otherwise); nothing is kept.  Not a test.
#   bench/batch_throughput.sh [WMLCONV] [DECKS] [KIND]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
conv=$(realpath "${1:-$src/build/default/host/wmlconv}")
want=${2:-10000} kind=${3:-text}
corpus=${WML_CORPUS_DIR:-$src/../shared/corpus}
[ -d "$corpus/real" ] || { echo "no sample corpus (set WML_CORPUS_DIR)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

n=0 copy=0
while [ "$n" -lt "$want" ]; do
  mkdir -p "$work/decks/copy$copy"
  cp -r "$corpus/real" "$corpus/transcoded" "$work/decks/copy$copy/"
  n=$(find "$work/decks" -name '*.wml' | wc -l)
  copy=$((copy + 1))
done
find "$work/decks" -name '*.wml' | sort | tail -n +$((want + 1)) | xargs -r rm -f

cores=$(nproc)
for jobs in 1 "$cores"; do
  # The summary line; the warnings about unconvertible characters are dropped.
  "$conv" --to "$kind" --jobs "$jobs" -o "$work/out-$jobs" "$work/decks" 2>&1 |
    grep -E '^wmlconv: [0-9]+ decks,' || true
done
if diff -r "$work/out-1" "$work/out-$cores" >/dev/null; then
  echo "same bytes with 1 and $cores jobs ($(find "$work/out-1" -type f | wc -l) files)"
else
  echo "DIFFERENT outputs with 1 and $cores jobs"; exit 1
fi

#!/usr/bin/env bash
# The Dask example converts the sample corpus on a local cluster of worker
# processes; its JSON lines, sorted by path, are byte for byte those of a
# serial run of the converter.  Skipped (77) without the corpus or Dask.
#   check_dask.sh WMLCONV SOURCE_DIR
set -euo pipefail
conv=$(realpath "$1") src=$(realpath "$2")
python=/usr/bin/python3
corpus=${WML_CORPUS_DIR:-$src/../shared/corpus}
[ -d "$corpus/real" ] || corpus=$src/../../shared/corpus
if [ ! -d "$corpus/real" ]; then
  echo "no sample corpus (set WML_CORPUS_DIR)"; exit 77
fi
if ! "$python" -c 'import dask.distributed' 2>/dev/null; then
  echo "no python3-distributed for $python (scripts/setup.sh installs it)"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# JSON lines in order of their "path".
by_path() {
  "$python" -c 'import json, sys
lines = sys.stdin.buffer.read().splitlines(keepends=True)
lines.sort(key=lambda l: json.loads(l)["path"])
sys.stdout.buffer.write(b"".join(lines))'
}

"$conv" --quiet --to jsonl --jobs 1 "$corpus" | by_path >"$work/serial.jsonl"
"$python" "$src/examples/dask/convert_folder.py" --wmlconv "$conv" --workers 3 --batch-size 40 \
  --output "$work/dask-raw.jsonl" "$corpus" 2>"$work/dask.err" ||
  { cat "$work/dask.err"; echo "FAIL: the Dask example failed"; exit 1; }
by_path <"$work/dask-raw.jsonl" >"$work/dask.jsonl"
decks=$(wc -l <"$work/serial.jsonl")
[ "$decks" -gt 0 ] || { echo "FAIL: no decks converted"; exit 1; }
if ! cmp -s "$work/serial.jsonl" "$work/dask.jsonl"; then
  echo "FAIL: the cluster's lines differ from the serial run's"
  diff <(cut -c1-200 "$work/serial.jsonl") <(cut -c1-200 "$work/dask.jsonl") | head -10
  exit 1
fi
echo "dask ok: $decks decks, the same lines as the serial run"

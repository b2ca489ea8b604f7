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

# A converter killed in the middle of its output: the batch runs again, and
# the lines are still those of the serial run, with no partial one.
# kill_first.sh WMLCONV MARK: the first run (of all workers) writes part of
# its lines and is killed; the others convert.  kill_always.sh: every run
# whose list holds a deck named *001-* is killed.
cat >"$work/kill_first.sh" <<'EOF2'
#!/bin/sh
if mkdir "$MARK" 2>/dev/null; then
  "$REAL" "$@" | head -c 1600
  kill -9 $$
fi
exec "$REAL" "$@"
EOF2
cat >"$work/kill_always.sh" <<'EOF2'
#!/bin/sh
list=$(mktemp)
cat >"$list"
if tr '\0' '\n' <"$list" | grep -q '/001-'; then
  "$REAL" "$@" <"$list" | head -c 1600
  rm -f "$list"
  kill -9 $$
fi
exec 3<"$list"
rm -f "$list"
exec "$REAL" "$@" <&3 3<&-
EOF2
chmod +x "$work/kill_first.sh" "$work/kill_always.sh"

status=0
REAL=$conv MARK=$work/killed "$python" "$src/examples/dask/convert_folder.py" \
  --wmlconv "$work/kill_first.sh" --workers 3 --batch-size 40 \
  --output "$work/retried-raw.jsonl" "$corpus" 2>"$work/retried.err" || status=$?
[ -d "$work/killed" ] || { echo "FAIL: no converter was killed"; exit 1; }
[ "$status" -eq 0 ] || { cat "$work/retried.err"; echo "FAIL: a retried batch: status $status"; exit 1; }
by_path <"$work/retried-raw.jsonl" >"$work/retried.jsonl"
cmp -s "$work/serial.jsonl" "$work/retried.jsonl" ||
  { echo "FAIL: after a killed converter the lines differ from the serial run's"; exit 1; }

# A batch that fails every time: its decks are named as lost, no line of it
# is written, the other batches' lines are, and the status is 1.
status=0
REAL=$conv "$python" "$src/examples/dask/convert_folder.py" --wmlconv "$work/kill_always.sh" \
  --workers 3 --batch-size 40 --retries 1 --output "$work/lost-raw.jsonl" "$corpus" \
  2>"$work/lost.err" || status=$?
[ "$status" -eq 1 ] || { cat "$work/lost.err"; echo "FAIL: lost decks: status $status"; exit 1; }
lost=$(grep -c '^convert_folder: lost: ' "$work/lost.err" || true)
[ "$lost" -gt 0 ] || { cat "$work/lost.err"; echo "FAIL: the lost decks are not named"; exit 1; }
grep -q "^convert_folder: lost: .*/001-" "$work/lost.err" || { echo "FAIL: 001- not named"; exit 1; }
grep -q "$lost lost" "$work/lost.err" || { echo "FAIL: no count of the lost decks"; exit 1; }
"$python" - "$work/lost-raw.jsonl" "$work/serial.jsonl" "$work/lost.err" <<'EOF2'
import json, sys
got = open(sys.argv[1], "rb").read()
assert got.endswith(b"\n"), "a partial line was written"
lines = [json.loads(l) for l in got.splitlines()]
serial = {json.loads(l)["path"]: l for l in open(sys.argv[2], "rb").read().splitlines()}
lost = {l.split("lost: ", 1)[1] for l in open(sys.argv[3]).read().splitlines()
        if l.startswith("convert_folder: lost: ")}
paths = [l["path"] for l in lines]
assert len(paths) == len(set(paths)), "a deck written twice"
assert set(paths) | lost == set(serial), "a deck neither written nor named lost"
assert not set(paths) & lost, "a lost deck was written"
EOF2
echo "dask ok: $decks decks, the same lines as the serial run, also after a killed converter; lost decks named"

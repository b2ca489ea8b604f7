#!/usr/bin/env bash
# The converter over many decks, as a user runs it:
#  - every output kind, and JSON lines, with several jobs give the bytes of
#    a serial run (the examples and, when present, the sample corpus);
#  - a deck that fails is reported by name and reason, the others convert,
#    and the exit status is that of the first failed deck;
#  - outputs are kept unless --force; --files-from reads a list;
#  - the progress line shows on a terminal only.
#   check_batch.sh WMLCONV SOURCE_DIR
set -euo pipefail
conv=$(realpath "$1") src=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The decks: the examples, and the corpus when there is one.
mkdir -p "$work/decks"
cp -r "$src/examples" "$work/decks/examples"
corpus=${WML_CORPUS_DIR:-$src/../shared/corpus}
[ -d "$corpus/real" ] || corpus=$src/../../shared/corpus
if [ -d "$corpus/real" ]; then
  cp -r "$corpus" "$work/decks/corpus"
else
  echo "note: no sample corpus (set WML_CORPUS_DIR); the examples only"
fi
decks=$(find "$work/decks" -name '*.wml' | wc -l)

for kind in text html json trace; do
  "$conv" --quiet --to "$kind" --jobs 1 -o "$work/serial-$kind" "$work/decks" ||
    fail "serial $kind run failed"
  "$conv" --quiet --to "$kind" --jobs 8 -o "$work/jobs-$kind" "$work/decks" ||
    fail "$kind run with 8 jobs failed"
  n=$(find "$work/jobs-$kind" -type f | wc -l)
  [ "$n" -eq "$decks" ] || fail "$kind: $n outputs for $decks decks"
  diff -r "$work/serial-$kind" "$work/jobs-$kind" >/dev/null || fail "$kind: 8 jobs differ from 1"
done
[ -f "$work/serial-html/examples/welcome.html" ] || fail "the tree is not kept"
# -o DIR/ is a folder even for one deck.
(cd "$src" && "$conv" --quiet -o "$work/one/" examples/welcome.wml) || fail "-o DIR/ for one deck"
cmp -s "$work/one/examples/welcome.txt" "$work/serial-text/examples/welcome.txt" || fail "-o DIR/"
"$conv" --quiet --to jsonl --jobs 1 "$work/decks" >"$work/serial.jsonl" || fail "serial jsonl"
"$conv" --quiet --to jsonl --jobs 8 "$work/decks" >"$work/jobs.jsonl" || fail "jsonl with 8 jobs"
cmp -s "$work/serial.jsonl" "$work/jobs.jsonl" || fail "jsonl: 8 jobs differ from 1"
[ "$(wc -l <"$work/serial.jsonl")" -eq "$decks" ] || fail "jsonl: not one line per deck"
# A list of paths gives the same lines as the folder.
find "$work/decks" -name '*.wml' | sort >"$work/list"
(cd / && "$conv" --quiet --to jsonl --files-from - <"$work/list") >"$work/list.jsonl" ||
  fail "--files-from -"
sort "$work/list.jsonl" | cmp -s - <(sort "$work/serial.jsonl") || fail "--files-from differs"

# An empty list (an empty part of a pipeline's input) converts nothing, and succeeds.
"$conv" --quiet --to jsonl --files-from - </dev/null >"$work/empty.jsonl" || fail "an empty list"
[ ! -s "$work/empty.jsonl" ] || fail "lines for an empty list"

# Failures: a binary file named as a deck, a missing argument; the rest goes on.
mkdir -p "$work/mixed/sub"
cp "$src/examples/welcome.wml" "$work/mixed/a.wml"
printf '\177ELF\0\0\0\0\1\2' >"$work/mixed/b.wml"
cp "$src/examples/welcome.wml" "$work/mixed/sub/c.wml"
status=0
"$conv" -o "$work/out" "$work/mixed" "$work/missing.wml" 2>"$work/err" || status=$?
[ "$status" -eq 4 ] || fail "status $status, not that of the deck that is not WML (4)"
grep -q "b.wml: " "$work/err" || fail "the failed deck is not named: $(cat "$work/err")"
grep -q "missing.wml: No such file or directory" "$work/err" || fail "the missing argument"
grep -q "4 decks, 2 converted, 2 failed" "$work/err" || fail "no summary: $(cat "$work/err")"
[ -s "$work/out/a.txt" ] && [ -s "$work/out/sub/c.txt" ] || fail "the good decks were not converted"
[ ! -e "$work/out/b.txt" ] || fail "a failed deck left an output"
grep -q $'\r' "$work/err" && fail "a progress line although stderr is not a terminal"

# Outputs are kept unless --force.
echo kept >"$work/out/a.txt"
status=0
# (A file's place is its path as given: a.wml -> out/a.txt; sub/c.wml is c.txt.)
(cd "$work/mixed" && "$conv" --quiet -o ../out a.wml sub) 2>"$work/err" || status=$?
[ "$status" -eq 3 ] || fail "replacing without --force: status $status"
grep -q "a.txt: exists" "$work/err" || fail "no word on the kept file: $(cat "$work/err")"
[ "$(cat "$work/out/a.txt")" = kept ] || fail "a.txt replaced without --force"
# One deck's -o FILE is replaced as a whole, --force or not.
"$conv" -o "$work/out/a.txt" "$work/mixed/a.wml" || fail "one deck's -o FILE"
[ "$(cat "$work/out/a.txt")" != kept ] || fail "one deck's -o FILE not replaced"
"$conv" --quiet --force -o "$work/out" "$work/mixed/sub" || fail "--force"
cmp -s "$work/out/c.txt" "$work/serial-text/examples/welcome.txt" || fail "--force did not replace"

# On a terminal, a progress line (done/total, MB/s, failures, ETA).
if command -v script >/dev/null; then
  script -qec "'$conv' --jobs 2 -o '$work/tty' '$work/decks'" /dev/null >"$work/tty.log" 2>&1 || true
  grep -qE "[0-9]+/$decks decks .* MB/s .* failed  ETA" "$work/tty.log" ||
    fail "no progress line on a terminal: $(head -c 300 "$work/tty.log")"
fi
echo "batch ok: $decks decks"

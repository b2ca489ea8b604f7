#!/usr/bin/env bash
# No deck lost without a word, and no output half written:
#  - every deck named or listed is counted and, in JSON lines, has its line;
#  - --files-from with NUL separators (-0), and a NUL in a line list refused;
#  - pipes and devices are refused, not read for ever;
#  - a full or read-only output place stops the batch with one message that
#    names it, leaves no partial file and no temporary, and says what was lost;
#  - --skip-existing finishes an interrupted run;
#  - INT, TERM and KILL leave no temporary and keep the old output;
#  - a temporary of a process that is gone is removed by the next run.
# The full and read-only file systems are small tmpfs mounts in a mount
# namespace of their own (unshare); without one those parts are skipped.
#   check_failures.sh WMLCONV SOURCE_DIR
set -euo pipefail
conv=$(realpath "$1") src=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"

mkdir decks
for i in $(seq 1 120); do cp "$src/examples/welcome.wml" "decks/d$i.wml"; done
cp "$src/examples/tokyo-shift_jis.wml" decks/

# Runs a command line; its status in $rc, its standard error in err.
run() { rc=0; "$@" 2>err || rc=$?; }

# --- every listed deck is counted, and has its line ---------------------
printf 'nonexist.wml\ndecks/d1.wml\n' >list
run "$conv" --to jsonl --files-from list >lines
[ "$rc" -eq 3 ] || fail "a missing listed deck: status $rc"
[ "$(wc -l <lines)" -eq 2 ] || fail "a missing listed deck has no line: $(cat lines)"
grep -q '"path":"nonexist.wml".*"document":null,"errors":\["nonexist.wml: No such file' lines ||
  fail "the missing deck's line: $(head -c 300 lines)"
grep -q "2 decks, 1 converted, 1 failed" err || fail "counts: $(cat err)"

# --- NUL-separated lists ---------------------------------------------------
cp decks/d2.wml $'decks/new\nline.wml'
find decks -name 'd1*.wml' -print0 >nul.list
printf '%s\0' $'decks/new\nline.wml' >>nul.list
listed=$(($(tr -cd '\0' <nul.list | wc -c)))
run "$conv" --to jsonl --files-from nul.list >lines
[ "$rc" -eq 2 ] || fail "a NUL in a line list: status $rc"
grep -q "NUL byte.*-0 or --null" err || fail "a NUL in a line list: $(cat err)"
[ ! -s lines ] || fail "a refused list converted decks"
for flag in -0 --null; do
  run "$conv" --to jsonl "$flag" --files-from - <nul.list >lines
  [ "$rc" -eq 0 ] || fail "$flag: status $rc: $(cat err)"
  [ "$(wc -l <lines)" -eq "$listed" ] || fail "$flag: $(wc -l <lines) lines for $listed decks"
  grep -q '"path":"decks/new\\nline.wml"' lines || fail "$flag: a name with a line end"
done
run "$conv" -0 --files-from nul.list -o nulout
[ "$rc" -eq 0 ] && [ -f $'nulout/decks/new\nline.txt' ] || fail "-0 to a folder: $rc $(cat err)"
rm $'decks/new\nline.wml'

# --- only regular files and standard input are decks ---------------------
mkfifo decks/fifo.wml
for args in "decks/fifo.wml" "/dev/zero" "--to jsonl decks/fifo.wml decks/d1.wml"; do
  # shellcheck disable=SC2086
  run timeout 20 "$conv" $args >out
  [ "$rc" -ne 124 ] || fail "$args: still reading after 20 s"
  [ "$rc" -eq 3 ] || fail "$args: status $rc"
  grep -qE "(a pipe \(FIFO\)|a character device), not a deck file" err || fail "$args: $(cat err)"
done
grep -q '"path":"decks/fifo.wml".*"errors":\["decks/fifo.wml: a pipe' out || fail "the FIFO's line"
# A folder walk passes over it without a word.
run timeout 20 "$conv" --to jsonl decks >out
[ "$rc" -eq 0 ] && ! grep -q fifo out || fail "a folder walk took the FIFO: $rc $(cat err)"
rm decks/fifo.wml
decks=$(find decks -name '*.wml' | wc -l)

# --- write errors name the output and the system's reason ----------------
run "$conv" --to jsonl decks >/dev/full
[ "$rc" -eq 3 ] || fail "JSON lines to /dev/full: status $rc"
grep -q "standard output: No space left on device; the batch stopped: $decks decks' output not written" err ||
  fail "JSON lines to /dev/full: $(cat err)"
grep -q "$decks decks, 0 converted, $decks failed" err || fail "JSON lines to /dev/full: $(cat err)"
run "$conv" -o /dev/full decks/d1.wml
[ "$rc" -eq 3 ] && grep -q "/dev/full: cannot write: No space left on device" err ||
  fail "one deck to /dev/full: $rc $(cat err)"

# --- a full or read-only output place ------------------------------------
if [ "$(id -u)" -eq 0 ]; then ns=(unshare -m --propagation private); else ns=(unshare -rm); fi
if "${ns[@]}" true 2>/dev/null; then
  # small_fs OPTIONS SCRIPT: runs SCRIPT with a tmpfs of OPTIONS at small/,
  # then keeps what it held in small.ls (names) and small.copy (files).
  small_fs() {
    rm -rf small small.copy && mkdir small small.copy
    "${ns[@]}" bash -c 'set -u; mount -t tmpfs -o "$1" tmpfs small || exit 99
      rc=0; export conv=$3; bash -c "$2" || rc=$?
      (cd small && find . | sort) >small.ls; cp -r small/. small.copy/; exit $rc' \
      - "$1" "$2" "$conv" || rc=$?
  }
  # shellcheck disable=SC2016
  rc=0; small_fs size=48k '"$conv" --to jsonl -o small/x.jsonl decks 2>err'
  [ "$rc" -eq 3 ] || fail "JSON lines -o FILE on a full disk: status $rc: $(cat err)"
  grep -q "small/x.jsonl: No space left on device; the batch stopped and small/x.jsonl was not written" err ||
    fail "JSON lines -o FILE on a full disk: $(cat err)"
  [ "$(cat small.ls)" = "." ] || fail "a full disk kept a part: $(cat small.ls)"

  rc=0; small_fs size=48k 'echo old >small/y.jsonl; "$conv" --to jsonl decks >>small/y.jsonl 2>err'
  [ "$rc" -eq 3 ] || fail "JSON lines to a full standard output: status $rc"
  grep -q "standard output: No space left on device; the batch stopped" err || fail "$(cat err)"
  tail -c 1 small.copy/y.jsonl | od -An -c | grep -q '\\n' || fail "a partial line was left"
  written=$(($(wc -l <small.copy/y.jsonl) - 1))
  grep -q "$decks decks, $written converted, $((decks - written)) failed" err ||
    fail "counts with $written lines written: $(cat err)"

  rc=0; small_fs size=48k '"$conv" --jobs 4 -o small/out decks 2>err'
  [ "$rc" -eq 3 ] || fail "a full output folder: status $rc"
  [ "$(grep -c . err)" -eq 2 ] || fail "more than one message and the summary: $(cat err)"
  grep -q "small/out: No space left on device; the batch stopped: [0-9]* decks not converted" err ||
    fail "a full output folder: $(cat err)"
  made=$(grep -c '\.txt$' small.ls || true)
  grep -q "$decks decks, $made converted, $((decks - made)) failed" err || fail "counts: $(cat err)"
  ! grep -qE 'wmlconv|\.part' small.ls || fail "temporaries left: $(cat small.ls)"
  "$conv" decks/d1.wml >whole.txt
  for f in small.copy/out/*.txt; do
    cmp -s "$f" whole.txt || [ "$f" = small.copy/out/tokyo-shift_jis.txt ] ||
      fail "a partial output: $f"
  done

  rc=0; small_fs size=1m 'mount -o remount,ro small && "$conv" -o small/out decks 2>err'
  [ "$rc" -eq 3 ] || fail "a read-only output place: status $rc"
  grep -q "small/out: Read-only file system; the batch stopped: $decks decks not converted" err ||
    fail "a read-only output place: $(cat err)"
  [ "$(grep -c . err)" -eq 2 ] || fail "more than one message: $(cat err)"

  # Standard input is copied to $TMPDIR: a full one is told as such, and the
  # copy stops before it would leave less than a twentieth of it free.
  rc=0; small_fs size=64k 'head -c 200000 /dev/zero | TMPDIR=small "$conv" - 2>err'
  [ "$rc" -eq 3 ] && grep -q "cannot copy standard input to small: No space left on device" err ||
    fail "a full TMPDIR: $rc $(cat err)"
  rc=0; small_fs size=66m 'head -c 70000000 /dev/zero | TMPDIR=small "$conv" - 2>err'
  [ "$rc" -eq 3 ] && grep -q "cannot copy standard input to small: less than 5% of its space is left" err ||
    fail "a TMPDIR nearly full: $rc $(cat err)"
else
  echo "note: no mount namespace (unshare); full and read-only output places not tried"
  ns_skipped=1
fi

# No permission on the output folder: one message naming it.
mkdir locked && chmod 555 locked
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$work"; chmod -R a+rX decks
fi
if [ "$(id -u)" -ne 0 ] || [ -x /usr/bin/setpriv ]; then
  run "${as_user[@]}" "$conv" -o locked/out decks
  [ "$rc" -eq 3 ] || fail "no permission on the output folder: status $rc"
  grep -q "locked/out: Permission denied; the batch stopped" err || fail "$(cat err)"
  [ "$(grep -c . err)" -eq 2 ] || fail "more than one message: $(cat err)"
fi

# --- --skip-existing finishes an interrupted run ---------------------------
"$conv" --quiet -o full decks
cp -r full part && rm part/d1*.txt
left=$(find part -name '*.txt' | wc -l)
run "$conv" --skip-existing -o part decks
[ "$rc" -eq 0 ] || fail "--skip-existing: status $rc: $(cat err)"
grep -q "$decks decks, $((decks - left)) converted, 0 failed, $left skipped" err ||
  fail "--skip-existing counts: $(cat err)"
diff -r full part >/dev/null || fail "--skip-existing did not finish the run"
run "$conv" -o part decks
[ "$rc" -eq 3 ] && grep -q "exists (--force replaces it, --skip-existing keeps it)" err ||
  fail "without --skip-existing: $rc"
run "$conv" --skip-existing --force -o part decks
[ "$rc" -eq 2 ] || fail "--skip-existing with --force: status $rc"

# --- interruptions leave no temporary and keep the old output --------------
python3 -c "
u = b'<tr><td>a</td><td>b</td><td>c</td></tr>'
open('big.wml', 'wb').write(b'<wml><card><p><table columns=\"3\">' + u * (400000) + b'</table></p></card></wml>')"
python3 -c "print(\"decks/d1.wml\\n\" * 30000, end=\"\")" >many.list
mkdir sig
for sig in INT TERM KILL; do
  for mode in file jsonl folder; do
    echo old >sig/big.txt
    echo old >sig/all.jsonl
    case $mode in
      file) "$conv" -o sig/big.txt big.wml 2>/dev/null & ;;
      jsonl) "$conv" --to jsonl --force -o sig/all.jsonl --files-from many.list 2>/dev/null & ;;
      folder) "$conv" --force -o sig big.wml 2>/dev/null & ;;
    esac
    pid=$!
    sleep 0.4
    kill -"$sig" "$pid" 2>/dev/null || true
    status=0; { wait "$pid"; } 2>/dev/null || status=$?
    [ "$status" -ne 0 ] || fail "$sig $mode: the run ended before the signal"
    [ "$(cat sig/big.txt)" = old ] && [ "$(cat sig/all.jsonl)" = old ] ||
      fail "$sig $mode: the old output was replaced by a part"
    leftover=$(find sig -name '.*' | head -3)
    [ -z "$leftover" ] || fail "$sig $mode: temporaries left: $leftover"
  done
done

# --- a deck that changes while it is read is told -------------------------
cp big.wml growing.wml
"$conv" growing.wml >growing.txt 2>growing.err &
pid=$!
# Once the first rows are out, the deck grows.
for _ in $(seq 1 200); do [ -s growing.txt ] && break; sleep 0.05; done
echo '<!-- more -->' >>growing.wml
wait "$pid" || fail "a deck that grew: status $?"
grep -q "growing.wml: the deck changed size while it was read ($(stat -c %s big.wml) bytes, then" growing.err ||
  fail "a deck that grew while read: $(cat growing.err)"

# --- a later run removes the temporaries of a process that is gone --------
host=$(hostname | tr -c 'A-Za-z0-9.\n-' '_' | cut -c1-64)
sh -c 'exit 0' & dead=$!; wait "$dead"
mkdir -p stale/out/decks
cd stale/out/decks
touch ".wmlconv-$dead@$host-abcdef.part" ".wmlconv-$$@$host-ghijkl.part" \
  ".wmlconv-$dead@another-host-mnopqr.part" .wmlconv-notes.part
cd "$work"
"$conv" --quiet -o stale/out decks/d1.wml decks/d2.wml
[ ! -e "stale/out/decks/.wmlconv-$dead@$host-abcdef.part" ] || fail "a stale temporary was kept"
for kept in ".wmlconv-$$@$host-ghijkl.part" ".wmlconv-$dead@another-host-mnopqr.part" .wmlconv-notes.part; do
  [ -e "stale/out/decks/$kept" ] || fail "$kept was removed"
done
echo "failures ok: $decks decks"
# The full and read-only places were not tried: the test counts as skipped.
[ "${ns_skipped:-0}" = 1 ] && exit 77
exit 0

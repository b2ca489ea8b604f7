#!/usr/bin/env bash
# Archives made by the real tools convert as the loose decks do:
#   - zip and tar (plain, gzip, bzip2, xz, zstd) files of the corpus;
#   - a WARC that wget writes while crawling the corpus from a local server
#     (serve_decks.py, on 127.0.0.1 only, stopping by itself), with decks
#     sent gzip-encoded and chunked;
#   - decks compiled by xml2wbxml, against wbxml2xml's decoding;
# and hostile archives fail member by member, write nothing outside the
# output folder and let the rest go on.
#
#   check_archives.sh WMLCONV SOURCE_DIR [CORPUS_DIR]
set -uo pipefail
wmlconv=$1
src=$2
corpus=${3:-${WML_CORPUS_DIR:-$src/../shared/corpus}}
if [ ! -d "$corpus/real" ]; then
  echo "no corpus at $corpus: skipped"
  exit 77
fi
for tool in zip tar bzip2 xz zstd wget xml2wbxml wbxml2xml; do
  command -v $tool >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done
py=/usr/bin/python3
work=$(mktemp -d /tmp/wmlconv-archives.XXXXXX)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

cd "$work"
mkdir decks
cp -r "$corpus/real" "$corpus/transcoded" decks/
"$wmlconv" -q -o loose/ decks/ || true

# ---- zip and tar files
(cd decks && zip -qr ../decks.zip real transcoded)
(cd decks && tar cf ../decks.tar real transcoded)
gzip -k decks.tar
bzip2 -k decks.tar
xz -k decks.tar
zstd -q decks.tar
for a in decks.zip decks.tar decks.tar.gz decks.tar.bz2 decks.tar.xz decks.tar.zst; do
  out=out-${a//./-}
  "$wmlconv" -q -o $out/ $a 2>/dev/null
  diff -r loose $out/decks >/dev/null || bad "$a: outputs differ from the loose decks' ($(diff -rq loose $out/decks | head -3))"
done

# ---- a WARC written by wget from a local server
"$py" "$src/tests/archives/serve_decks.py" decks port 120 &
server=$!
for _ in $(seq 100); do [ -s port ] && break; sleep 0.1; done
port=$(cat port)
base=http://127.0.0.1:$port
wget -q --no-proxy -O list.txt $base/list.txt || bad "the server gave no list"
echo "$base/gone.wml" >> list.txt
wget -q --no-proxy --tries=1 --timeout=20 -i list.txt -O /dev/null --warc-file=crawl
wget -q --no-proxy -O /dev/null $base/stop
wait $server
server=
[ -s crawl.warc.gz ] || bad "wget wrote no WARC"
"$wmlconv" -o out-warc/ crawl.warc.gz 2> warc.log
grep -q "passed over: .*request records" warc.log || bad "WARC summary: $(tail -1 warc.log)"
grep -q "responses other than 200" warc.log || bad "the 404 was not counted: $(tail -1 warc.log)"
diff -r loose out-warc/crawl/127.0.0.1_$port >/dev/null ||
  bad "WARC outputs differ from the loose decks' ($(diff -rq loose out-warc/crawl/127.0.0.1_$port | head -3))"
# JSON lines: the same documents (but for how the set was found), with the
# record's URI, date and id.
"$wmlconv" -q --to jsonl crawl.warc.gz > warc.jsonl
"$wmlconv" -q --to jsonl decks/ > loose.jsonl
"$py" - warc.jsonl loose.jsonl <<'PY' || fail=1
import json, sys
warc = [json.loads(l) for l in open(sys.argv[1])]
loose = {json.loads(l)["path"].split("decks/", 1)[1]: json.loads(l) for l in open(sys.argv[2])}
bad = 0
for line in warc:
    for key in ("archive", "uri", "date", "record"):
        if not line.get(key):
            print("FAIL: %s has no %s" % (line["path"], key)); bad = 1
    rel = line["uri"].split("/", 3)[3]
    a, b = dict(line["document"]), dict(loose[rel]["document"])
    a.pop("detection"); b.pop("detection")
    if a != b:
        print("FAIL: %s: its document differs from the loose deck's" % rel); bad = 1
if len(warc) != len(loose):
    print("FAIL: %d WARC lines for %d decks" % (len(warc), len(loose))); bad = 1
sys.exit(bad)
PY

# ---- compiled decks: as wbxml2xml decodes them
mkdir -p wbxml
compiled=0
for deck in "$corpus"/real/*.wml; do
  name=$(basename "$deck" .wml)
  xml2wbxml -k -o wbxml/$name.wmlc "$deck" >/dev/null 2>&1 && [ -s wbxml/$name.wmlc ] || { rm -f wbxml/$name.wmlc; continue; }
  wbxml2xml -m 0 -k -o wbxml/$name.ref.wml wbxml/$name.wmlc >/dev/null 2>&1 || { rm -f wbxml/$name.*; continue; }
  compiled=$((compiled + 1))
done
[ $compiled -gt 100 ] || bad "xml2wbxml compiled only $compiled decks"
known="$src/tests/archives/wbxml-differences.tsv"
for c in wbxml/*.wmlc; do
  name=$(basename "$c" .wmlc)
  "$wmlconv" "$c" > wbxml/$name.ours.txt 2>/dev/null || { bad "$name.wmlc did not convert"; continue; }
  "$wmlconv" wbxml/$name.ref.wml > wbxml/$name.ref.txt 2>/dev/null
  if ! cmp -s wbxml/$name.ours.txt wbxml/$name.ref.txt && ! grep -q "^$name	" "$known"; then
    bad "$name.wmlc: differs from wbxml2xml's decoding"
  fi
done
# Recognised by its header whatever its name, loose or in an archive.
cp wbxml/001-kannel-hello.wmlc wbxml/hello.bin
"$wmlconv" wbxml/hello.bin | cmp -s - wbxml/001-kannel-hello.ours.txt || bad "a compiled deck named .bin"
(cd wbxml && zip -q ../compiled.zip 001-kannel-hello.wmlc && cp 001-kannel-hello.wmlc renamed.wml && zip -q ../compiled.zip renamed.wml)
"$wmlconv" -q -o out-wbxml/ compiled.zip
cmp -s out-wbxml/compiled/001-kannel-hello.txt wbxml/001-kannel-hello.ours.txt || bad "a compiled deck in a zip"
cmp -s out-wbxml/compiled/renamed.txt wbxml/001-kannel-hello.ours.txt || bad "a compiled deck named .wml in a zip"

# ---- hostile archives
mkdir -p hostile/in/sub
cp "$corpus/real/001-kannel-hello.wml" hostile/in/good.wml
head -c 50000000 /dev/zero | tr '\0' ' ' > hostile/in/bomb.wml
(cd hostile/in && zip -q ../bomb.zip bomb.wml good.wml)
cp hostile/in/good.wml hostile/in/sub/escape.wml
cp hostile/in/good.wml hostile/in/abs.wml
(cd hostile/in/sub && zip -q ../../names.zip ../good.wml escape.wml)
tar cf hostile/names.tar -P hostile/in/sub/../../in/good.wml "$work/hostile/in/abs.wml" 2>/dev/null
cd hostile
touch stamp
sleep 1
"$wmlconv" --max-member-size 1M -o out/ bomb.zip 2> bomb.log; status=$?
[ $status -ne 0 ] || bad "a zip bomb converted (status 0)"
grep -q "bomb.zip:bomb.wml: .*more than 1 MiB (--max-member-size)" bomb.log || bad "zip bomb: $(cat bomb.log)"
[ -s out/bomb/good.txt ] || bad "the member after the bomb was not converted"
for a in names.zip names.tar; do
  "$wmlconv" -o out/ $a 2> names.log
  grep -q "made a safe relative path" names.log || bad "$a: no word on unsafe names: $(cat names.log)"
done
# The same name twice: the second member is numbered.
tar cf dup.tar -C in good.wml && tar rf dup.tar -C in good.wml
"$wmlconv" -q -o out/ dup.tar
[ -s out/dup/good.txt ] && [ -s out/dup/good-2.txt ] || bad "a second member of the same name was not numbered"
outside=$(find "$work" -newer stamp -type f ! -path "$work/hostile/out/*" ! -name '*.log' ! -name dup.tar)
[ -z "$outside" ] || bad "written outside the output folder: $outside"
# A WARC cut short and one whose record length lies: the message names the
# record, the others convert.
zcat ../crawl.warc.gz > crawl.warc
size=$(stat -c %s crawl.warc)
head -c $((size * 2 / 3)) crawl.warc > cut.warc
"$wmlconv" -q -o out/ cut.warc 2> cut.log
grep -q "ends inside a record\|ends inside a record header" cut.log || bad "cut WARC: $(cat cut.log)"
[ "$(find out/cut -name '*.txt' | wc -l)" -gt 100 ] || bad "the records before the cut were not converted"
"$py" - crawl.warc liar.warc <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
# The 50th response record claims 7 bytes fewer than it holds.
starts = [m.start() for m in re.finditer(rb"WARC-Type: response", data)]
at = data.index(b"Content-Length: ", starts[50]) + 16
end = data.index(b"\r\n", at)
n = int(data[at:end])
open(sys.argv[2], "wb").write(data[:at] + str(n - 7).encode() + data[end:])
PY
"$wmlconv" -q -o out/ liar.warc 2> liar.log
[ "$(grep -c "Content-Length" liar.log)" = 1 ] || bad "lying record: $(cat liar.log)"
[ "$(find out/liar -name '*.txt' | wc -l)" = "$(( $(find ../loose -name '*.txt' | wc -l) - 1 ))" ] ||
  bad "the records beside the lying one were not all converted"
# Compiled decks: a million levels deep, and a string table index past its end.
"$py" - <<'PY'
levels = 1000000
head = bytes([0x03, 0x0A, 0x6A, 0x00])
open("deep.wmlc", "wb").write(head + b"\x7f\xe7" + b"\x55\x03main\x00\x01" + b"\x60" * levels + b"\x03x\x00" + b"\x01" * levels + b"\x01\x01")
open("index.wmlc", "wb").write(bytes([0x03, 0x0A, 0x6A, 0x03]) + b"ab\x00" + b"\x7f\x60\x83\x40\x01\x01")
PY
"$wmlconv" deep.wmlc > deep.txt 2> deep.log || bad "a million levels: $(head -3 deep.log)"
grep -q "^x" deep.txt || bad "a million levels: the text is missing"
"$wmlconv" index.wmlc > /dev/null 2> index.log && bad "a string table index past its end converted"
grep -q "string table reference (64) past the table's end (3 bytes)" index.log || bad "index past the end: $(cat index.log)"

exit $fail

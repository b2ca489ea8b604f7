#!/usr/bin/env bash
# The manual page describes every option that `wmlconv --help` lists and
# every output kind of --to (as a bold word of the --to entry), and groff
# reads it without a warning.
#   check_manual.sh WMLCONV MANPAGE
set -euo pipefail
conv=$1 page=$2
missing=()
for opt in $("$conv" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
  # In roff source every '-' of an option is written '\-'.
  grep -qF -- "${opt//-/\\-}" "$page" || missing+=("$opt")
done
# The kinds, as --help lists them: "-t,--to KIND:{text,html,...}=text".
kinds=$("$conv" --help | sed -nE 's/.*--to KIND:\{([^}]*)\}.*/\1/p' | tr ',' ' ')
[ -n "$kinds" ] || { echo "no output kinds in --help"; exit 1; }
# The --to entry: from its .TP line to the next .TP.
entry=$(awk '/^\.BI \\-t " kind"/{on=1; next} on && /^\.TP/{exit} on' "$page")
for kind in $kinds; do
  grep -qxF ".B $kind" <<<"$entry" || missing+=("--to $kind")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "not in $page: ${missing[*]}"; exit 1
fi
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "$warnings"; exit 1; }
fi
echo "manual ok"

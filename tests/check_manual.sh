#!/usr/bin/env bash
# The manual page describes every option that `wmlconv --help` lists, and
# groff reads it without a warning.
#   check_manual.sh WMLCONV MANPAGE
set -euo pipefail
conv=$1 page=$2
missing=()
for opt in $("$conv" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
  # In roff source every '-' of an option is written '\-'.
  grep -qF -- "${opt//-/\\-}" "$page" || missing+=("$opt")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "not in $page: ${missing[*]}"; exit 1
fi
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "$warnings"; exit 1; }
fi
echo "manual ok"

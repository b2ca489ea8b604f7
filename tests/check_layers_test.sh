#!/usr/bin/env bash
# The include-direction check against a copy of the tree: the copy as it is
# passes, and each deliberate include against the direction fails it.
set -euo pipefail
check=${1:?usage: check_layers_test.sh CHECK_SCRIPT SOURCE_TREE}
src=${2:?usage: check_layers_test.sh CHECK_SCRIPT SOURCE_TREE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for d in include core tables input lexer format elements filter; do
  cp -r "$src/$d" "$work/$d"
done
mkdir -p "$work/host/runtime"
cp "$src/host/runtime/wmlhost.h" "$work/host/runtime/"

if ! out=$("$check" "$work"); then
  echo "the unchanged tree fails the check:"; echo "$out"; exit 1
fi

# file of the copy | include line added to it
cases=(
  'input/buffer.cpp|#include "lexer/lexer.h"'
  'lexer/token.cpp|#include "../filter/filter.h"'
  'format/endtag.cpp|#include "elements/elements.h"'
  'core/record.cpp|#include "tables/tables.h"'
  'tables/navigation.cpp|#include "input/input.h"'
  'core/wml_types.h|#include "core/../format/format.h"'
  'elements/start.cpp|#include "host/runtime/wmlhost.h"'
  'filter/read.cpp|#include "no/such.h"'
)
failed=0
for c in "${cases[@]}"; do
  file=${c%%|*}
  line=${c#*|}
  cp "$work/$file" "$work/$file.orig"
  printf '%s\n' "$line" >> "$work/$file"
  if out=$("$check" "$work"); then
    echo "not caught: $line in $file"; failed=1
  elif ! grep -q "^$file:" <<<"$out"; then
    echo "caught, but not reported at $file: $out"; failed=1
  fi
  mv "$work/$file.orig" "$work/$file"
done
exit $failed

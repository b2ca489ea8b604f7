#!/usr/bin/env bash
# Says which sample corpus the corpus tests run over, or that there is none,
# in which case they are left out (exit 77: reported by ctest as skipped).
# The corpus is $WML_CORPUS_DIR, else shared/corpus beside the source tree or
# beside the folder that holds it.
src=$1
dir=${WML_CORPUS_DIR:-}
if [ -z "$dir" ]; then
  for up in "$src/.." "$src/../.."; do
    if [ -d "$up/shared/corpus" ]; then dir=$(cd "$up/shared/corpus" && pwd); break; fi
  done
fi
if [ -z "$dir" ]; then
  echo "no sample corpus: looked for ../shared/corpus beside $src; set WML_CORPUS_DIR to its folder"
  exit 77
fi
n=$(find "$dir/real" "$dir/transcoded" -maxdepth 1 -name '*.wml' 2>/dev/null | wc -l)
if [ "$n" -eq 0 ]; then
  echo "no decks in $dir/real or $dir/transcoded (WML_CORPUS_DIR=${WML_CORPUS_DIR:-unset})"
  exit 77
fi
echo "sample corpus: $dir ($n decks)"

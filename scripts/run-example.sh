#!/usr/bin/env bash
# Builds the converter and converts the bundled example decks: each to text
# on the terminal and to an HTML page in build/examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target wmlconv wmlfilter
mkdir -p build/examples
decks=("$@")
[ ${#decks[@]} -gt 0 ] || decks=(examples/*.wml)
for deck in "${decks[@]}"; do
  name=$(basename "$deck" .wml)
  echo "=== $deck"
  build/default/host/wmlconv --explain "$deck"
  build/default/host/wmlconv --to html --force -o "build/examples/$name.html" "$deck"
done
echo "=== HTML pages: build/examples/*.html"

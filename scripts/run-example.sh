#!/usr/bin/env bash
# Builds the converter and converts a bundled sample deck to text.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target wmlconv wmlfilter
build/default/host/wmlconv --list-formats
build/default/host/wmlconv "${1:-examples/welcome.wml}"

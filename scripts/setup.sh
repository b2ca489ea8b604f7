#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, once: says
# which ones are missing and what each group is for before installing them.
#
#   scripts/setup.sh              everything: the converter, the tests (with
#                                 clang's sanitizers and libFuzzer, Chromium and
#                                 a CJK font, the Dask cluster, archive tools)
#                                 and the benchmarks; some hundreds of MB on a
#                                 fresh Debian 12, Chromium and the font most
#   scripts/setup.sh --converter  only what the plug-in and wmlconv need to
#                                 build (cmake -DWML_TESTS=OFF -DWML_BENCH=OFF)
#
# Nothing is printed when every package is there already.
set -euo pipefail

only_converter=0
case "${1:-}" in
  "") ;;
  --converter) only_converter=1 ;;
  -h | --help)
    sed -n '2,12s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  *)
    echo "setup.sh: unknown option $1 (--converter: the converter's packages only)" >&2
    exit 2
    ;;
esac

# group NAME WHY PACKAGE...: one line per group, in the order they install.
groups=()
group() {
  local name=$1 why=$2
  shift 2
  groups+=("$name|$why|$*")
}
group converter "compilers, CMake, Ninja and the libraries wmlconv links (ICU, uchardet, ...)" \
  cmake ninja-build g++ pkg-config libicu-dev libuchardet-dev nlohmann-json3-dev rapidjson-dev \
  libxml2-dev libcli11-dev libarchive-dev zlib1g-dev
if [ $only_converter = 0 ]; then
  group tests "GoogleTest, clang's sanitizers and libFuzzer, the export and manual checks" \
    clang libclang-rt-14-dev libgtest-dev libgmock-dev binutils groff-base
  group browser "headless Chromium and a CJK font, for the tests of HTML layout" \
    chromium fonts-noto-cjk
  group pipelines "Python with Dask, for the cluster example and its test" \
    python3 python3-dask python3-distributed
  group formats "Markdown, WBXML, web and archive tools the tests read outputs with" \
    cmark-gfm wget libwbxml2-utils zip unzip zstd xz-utils bzip2 w3m html2text
  group benchmarks "Google Benchmark, gumbo and time, for the benchmarks" \
    libbenchmark-dev libgumbo-dev time
fi

missing=()
for g in "${groups[@]}"; do
  IFS='|' read -r name why list <<<"$g"
  want=()
  for p in $list; do
    dpkg -s "$p" >/dev/null 2>&1 || want+=("$p")
  done
  [ ${#want[@]} -eq 0 ] && continue
  echo "setup: $name: $why"
  echo "${want[*]}" | fold -s -w 88 | sed 's/ *$//; s/^/setup:   installs: /; 2,$s/installs: /          /'
  missing+=("${want[@]}")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "setup: apt-get install of ${#missing[@]} packages (with what they need)"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a user would:
# the installed converter runs from there (and, copied elsewhere, through
# WMLFILTER_LIBRARY), and the C host of examples/c-host builds against the
# installed package with find_package and with pkg-config and converts a deck.
#   check_install.sh BUILD_DIR SOURCE_DIR C_COMPILER [C_FLAGS]
set -euo pipefail
build=$1 src=$2 cc=$3 cflags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
deck=$src/examples/welcome.wml
fail() { echo "FAIL: $*"; exit 1; }
unset WMLFILTER_LIBRARY LD_LIBRARY_PATH

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && ls -d lib*/ | head -1)
libdir=$prefix/${libdir%/}
for f in include/wmlfilter.h include/wmlroutines.def bin/wmlconv share/man/man1/wmlconv.1; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
soname=$(readelf -d "$libdir/libwmlfilter.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ $soname =~ ^libwmlfilter\.so\.[0-9]+$ ]] || fail "SONAME is '$soname'"
[ -f "$libdir/$soname" ] || fail "$soname not installed"
[ -f "$libdir/cmake/wmlfilter/wmlfilterConfig.cmake" ] || fail "no CMake package"
[ -f "$libdir/pkgconfig/wmlfilter.pc" ] || fail "no pkg-config file"

# The installed converter finds its plug-in through its run path.
"$prefix/bin/wmlconv" "$deck" >"$work/conv.txt" || fail "installed wmlconv failed"
grep -q "Hello, traveller" "$work/conv.txt" || fail "installed wmlconv printed no text"
# A copy elsewhere needs WMLFILTER_LIBRARY, and says so without it.
cp "$prefix/bin/wmlconv" "$work/wmlconv"
status=0
"$work/wmlconv" "$deck" >/dev/null 2>"$work/err.txt" || status=$?
[ "$status" -ne 0 ] || fail "a copy without its library succeeded"
grep -q WMLFILTER_LIBRARY "$work/err.txt" || fail "no hint on WMLFILTER_LIBRARY: $(cat "$work/err.txt")"
WMLFILTER_LIBRARY=$libdir/$soname "$work/wmlconv" "$deck" | cmp -s - "$work/conv.txt" ||
  fail "wmlconv with WMLFILTER_LIBRARY differs"

# The C host, with find_package(wmlfilter).
cmake -S "$src/examples/c-host" -B "$work/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$cflags" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configure"; }
cmake --build "$work/host-cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
"$work/host-cmake/wml-c-host" "$deck" >"$work/host1.txt" || fail "the CMake-built host failed"
grep -q "Hello, traveller" "$work/host1.txt" || fail "the host printed no text"
grep -q "Corner Café" "$work/host1.txt" || fail "the host garbled an entity"

# The same host with pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086
"$cc" -Wall -Wextra -Werror $cflags "$src/examples/c-host/host.c" \
  $(pkg-config --cflags --libs wmlfilter) -o "$work/host-pc" || fail "pkg-config build"
LD_LIBRARY_PATH=$libdir "$work/host-pc" "$deck" | cmp -s - "$work/host1.txt" ||
  fail "the pkg-config host differs"
echo "install ok: $soname, find_package and pkg-config hosts run"

#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what landed there, and builds and runs two
# consumers against it: a C program through pkg-config and a C++ program through
# find_package(kt46va32).
# Usage: install_consumers.sh CMAKE BUILD_DIR CONSUMERS_DIR WORK_DIR C_COMPILER
set -euo pipefail
cmake=$1 build=$2 consumers=$3 work=$4 cc=$5

fail() { echo "install test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
log=$work/log
quietly() { "$@" >"$log" 2>&1 || { cat "$log"; return 1; }; }

quietly "$cmake" --install "$build" --prefix "$prefix" || fail "install failed"

pc=$(find "$prefix" -name kt46va32.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no kt46va32.pc under $prefix"
libdir=$(dirname "$(dirname "$pc")")
for header in kt46va32.h kt46va32.hpp; do
    [ -f "$prefix/include/$header" ] || fail "$header missing"
done
[ -f "$libdir/cmake/kt46va32/kt46va32Config.cmake" ] || fail "CMake package missing"

# The shared library: versioned file, SONAME link and development link.
real=$(readlink -f "$libdir/libkt46va32.so")
[ "$(basename "$real")" = libkt46va32.so.1.0.0 ] || fail "libkt46va32.so points at $real"
[ -e "$libdir/libkt46va32.so.1" ] || fail "libkt46va32.so.1 missing"
soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libkt46va32.so.1 ] || fail "SONAME is '$soname'"
exported=$(nm -D --defined-only "$real" | awk '{print $3}' | grep -v '^$' | sort | tr '\n' ' ')
expected="KT46VA_CodecClose KT46VA_CodecOpen KT46VA_DecodeInit KT46VA_EncodeInit"
expected="$expected KT46VA_SpeechDecode KT46VA_SpeechEncode "
[ "$exported" = "$expected" ] || fail "exported symbols are: $exported"

# C through pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion kt46va32)" = 1.0.0 ] || fail "pkg-config version"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Werror "$consumers/c/consumer.c" -o "$work/c-consumer" \
    $(pkg-config --cflags --libs kt46va32) -Wl,-rpath,"$libdir" || fail "C consumer did not build"
"$work/c-consumer" || fail "C consumer failed"

# C++ through find_package.
quietly "$cmake" -S "$consumers/cpp" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_RPATH="$libdir" || fail "C++ consumer did not configure"
quietly "$cmake" --build "$work/cpp" || fail "C++ consumer did not build"
"$work/cpp/consumer" || fail "C++ consumer failed"

# The tool, when it was built, runs from the prefix and finds the library there.
if [ -e "$build/tools/kt46va" ]; then
    [ -x "$prefix/bin/kt46va" ] || fail "tool missing"
    "$prefix/bin/kt46va" --version || fail "installed tool does not run"
fi
echo "install test: ok"

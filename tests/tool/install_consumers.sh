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

# C through pkg-config, as the README builds it for a prefix outside the loader's path: the
# library's directory recorded in the program (its RUNPATH), and no LD_LIBRARY_PATH to run it.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion kt46va32)" = 1.0.0 ] || fail "pkg-config version"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Werror "$consumers/c/consumer.c" -o "$work/c-consumer" \
    $(pkg-config --cflags --libs kt46va32) \
    -Wl,-rpath,"$(pkg-config --variable=libdir kt46va32)" || fail "C consumer did not build"
env -u LD_LIBRARY_PATH "$work/c-consumer" || fail "C consumer failed"

# C++ through find_package.
quietly "$cmake" -S "$consumers/cpp" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_RPATH="$libdir" || fail "C++ consumer did not configure"
quietly "$cmake" --build "$work/cpp" || fail "C++ consumer did not build"
"$work/cpp/consumer" || fail "C++ consumer failed"

# The tool, when it was built, finds its libraries beside itself: its RUNPATH is relative to
# its own place, so it runs from any prefix, even one moved elsewhere after installing.
if [ -e "$build/tools/kt46va" ]; then
    [ -x "$prefix/bin/kt46va" ] || fail "tool missing"
    runpath=$(readelf -d "$prefix/bin/kt46va" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "$runpath" = "\$ORIGIN/../${libdir#"$prefix"/}" ] || fail "the tool's RUNPATH is '$runpath'"
    moved=$work/moved-prefix
    cp -a "$prefix" "$moved"
    env -u LD_LIBRARY_PATH "$moved/bin/kt46va" --version >/dev/null ||
        fail "installed tool does not run from another prefix"
    # Into a file first: grep -q ends early, and pipefail would count ldd's broken pipe.
    ldd "$moved/bin/kt46va" >"$work/ldd.txt"
    grep -q "$moved/.*libkt46va32ext.so.1" "$work/ldd.txt" ||
        fail "the moved tool does not use the companion library beside it"

    # The manual page: installed, read by man, and saying what the help says, line for line.
    page=$prefix/share/man/man1/kt46va.1
    [ -f "$page" ] || fail "manual page missing"
    MANWIDTH=200 man -l -P cat "$page" 2>"$log" | sed 's/^ *//; s/ *$//' >"$work/page.txt" ||
        { cat "$log"; fail "man cannot read the manual page"; }
    [ ! -s "$log" ] || { cat "$log"; fail "man warns of the manual page"; }
    for command in "" encode decode roundtrip streams; do
        # shellcheck disable=SC2086
        "$prefix/bin/kt46va" $command --help | sed 's/^ *//; s/ *$//' | grep -v '^$' >"$work/help.txt"
        missing=$(grep -Fxv -f "$work/page.txt" "$work/help.txt" || true)
        [ -z "$missing" ] || fail "the manual page lacks these lines of 'kt46va $command --help': $missing"
    done
fi
echo "install test: ok"

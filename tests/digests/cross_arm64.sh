#!/bin/sh
# Builds the library and the digest program for arm64, runs it under qemu and checks that it
# prints the digests the native build prints for the bundled clip and the synthetic signals.
# Usage: cross_arm64.sh SOURCE_DIR WORK_DIR NATIVE_STREAM_DIGESTS
set -eu
source_dir=$1
work=$2
native=$3
clip=$source_dir/tests/data/speech/dev-en-000.wav

cmake -S "$source_dir" -B "$work" -DCMAKE_BUILD_TYPE=Release -DKT46VA_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/aarch64-linux-gnu.cmake" >"$work.configure.log" 2>&1 ||
    { cat "$work.configure.log"; exit 1; }
cmake --build "$work" --target stream_digests -j 2 >"$work.build.log" 2>&1 ||
    { cat "$work.build.log"; exit 1; }
file "$work/tests/digests/stream_digests" | grep -q aarch64 ||
    { echo "the cross build did not make an arm64 program"; exit 1; }

"$native" "$clip" >"$work/native.txt"
qemu-aarch64 -L /usr/aarch64-linux-gnu "$work/tests/digests/stream_digests" "$clip" \
    >"$work/arm64.txt"
if ! diff "$work/native.txt" "$work/arm64.txt"; then
    echo "arm64 output differs from the native output (lines above: < native, > arm64)"
    exit 1
fi
echo "arm64 under qemu prints the native digests for $(wc -l <"$work/native.txt") signals"

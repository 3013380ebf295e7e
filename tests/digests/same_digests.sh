#!/bin/sh
# Checks that two builds of the digest program print the same digests for the same signals.
# Usage: same_digests.sh EXPECTED_PROGRAM ACTUAL_PROGRAM [WAV...] (a program may be a .js file)
set -eu
expected=$1
actual=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A program built for WebAssembly (a .js file) runs under Node.js.
run() {
    case $1 in
    *.js) node "$@" ;;
    *) "$@" ;;
    esac
}
run "$expected" "$@" >"$work/expected.txt"
run "$actual" "$@" >"$work/actual.txt"
if ! diff "$work/expected.txt" "$work/actual.txt"; then
    echo "the digests differ (lines above: < $expected, > $actual)"
    exit 1
fi
echo "both builds print the same digests for $(wc -l <"$work/expected.txt") signals"

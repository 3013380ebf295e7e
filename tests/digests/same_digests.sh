#!/bin/sh
# Checks that two builds of the digest program print the same digests for the same signals.
# Usage: same_digests.sh EXPECTED_PROGRAM ACTUAL_PROGRAM [WAV...]
set -eu
expected=$1
actual=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$expected" "$@" >"$work/expected.txt"
"$actual" "$@" >"$work/actual.txt"
if ! diff "$work/expected.txt" "$work/actual.txt"; then
    echo "the digests differ (lines above: < $expected, > $actual)"
    exit 1
fi
echo "both builds print the same digests for $(wc -l <"$work/expected.txt") signals"

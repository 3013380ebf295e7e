#!/bin/sh
# The shared library must export exactly the six codec functions and nothing else.
set -eu
library="$1"
expected="KT46VA_CodecClose
KT46VA_CodecOpen
KT46VA_DecodeInit
KT46VA_EncodeInit
KT46VA_SpeechDecode
KT46VA_SpeechEncode"
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
    echo "exported symbols of $library differ from the six codec functions:"
    echo "$actual"
    exit 1
fi
echo "exports exactly the six codec functions"

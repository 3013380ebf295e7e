#!/bin/sh
# A shared library must export exactly its interface's functions and nothing else: the six codec
# functions of libkt46va32, or (with "companion") those of libkt46va32ext.
set -eu
library="$1"
if [ "${2:-}" = companion ]; then
    expected="KT46VAX_CodecClose
KT46VAX_CodecOpen
KT46VAX_ConcealmentFromName
KT46VAX_ConcealmentName
KT46VAX_DecodeInit
KT46VAX_EncodeInit
KT46VAX_GetEncoderLevel
KT46VAX_LevelFromName
KT46VAX_LevelName
KT46VAX_ReceiverClose
KT46VAX_ReceiverDelay
KT46VAX_ReceiverFlush
KT46VAX_ReceiverOpen
KT46VAX_ReceiverPush
KT46VAX_ReceiverReset
KT46VAX_SetEncoderLevel
KT46VAX_SpeechDecode
KT46VAX_SpeechEncode"
else
    expected="KT46VA_CodecClose
KT46VA_CodecOpen
KT46VA_DecodeInit
KT46VA_EncodeInit
KT46VA_SpeechDecode
KT46VA_SpeechEncode"
fi
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
    echo "exported symbols of $library differ from its interface:"
    echo "$actual"
    exit 1
fi
echo "$library exports exactly its interface's functions"

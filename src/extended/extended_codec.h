#pragma once

#include "interface/codec_instance.h"
#include "kt46va32ext.h"

// The record behind a companion handle: a reference instance with the caller's choices.
struct KT46VAX_Codec {
    kt46va::CodecInstance codec;
    kt46va::EncoderLevel encoderLevel;
    kt46va::MessageSink messages;  // the caller's handler, or standard output
};

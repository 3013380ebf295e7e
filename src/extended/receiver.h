#pragma once

#include <cstdint>

#include "kt46va32ext.h"

// The record behind a receiver handle: the decoding instances of one stream and what the
// concealment holds back.
struct KT46VAX_Receiver {
    KT46VAX_Handle primary;  // decodes each frame as it arrives: the reference decoder
    int32_t concealment;
    uint32_t open;           // kReceiverOpen while the record is in use
    int32_t heldCount;       // samples held back for the next call (0 or 80)
    int16_t held[KT46VA_FRAME_SAMPLES];
};

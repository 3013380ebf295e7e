#pragma once

#include <cstdint>

#include "kt46va32ext.h"

// The record behind a receiver handle: the decoding instances of one stream and the slot the
// enhanced concealment holds back.
//
// The enhanced concealment runs a second decoder, the shadow, one frame behind the primary
// one. When a frame arrives after a loss, the shadow decodes it in the last lost slot as well
// as in its own, so its state after a gap is built from real parameters a frame earlier than
// the primary's. The shadow's samples are given out from the first lost slot of a gap on, and
// after the gap until they equal the primary's, or, at the latest, through a crossfade across
// the 17th received frame.
struct KT46VAX_Receiver {
    KT46VAX_Handle primary;  // decodes each frame as it arrives: the reference decoder
    KT46VAX_Handle shadow;   // the enhanced concealment's second decoder; null for the standard
    int32_t concealment;
    uint32_t open;                  // kReceiverOpen while the record is in use
    bool slotHeld;                  // a slot waits for the next frame (enhanced only)
    bool heldArrived;               // the held slot's frame arrived (its bytes are heldFrame)
    bool followingShadow;           // the output comes from the shadow
    int32_t receivedSinceLoss;      // received slots given out since the last lost one
    uint8_t heldFrame[KT46VA_FRAME_BYTES];
    int16_t heldPrimary[KT46VA_FRAME_SAMPLES];  // the primary's samples of the held slot
};

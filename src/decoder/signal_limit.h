#pragma once

#include "decoder/decoder_frame.h"

// The decoder's defence against frames that no encoder makes. Every 80-bit pattern is a
// valid frame, and some of them (the largest pitch gain at the shortest delay, again and
// again) make the excitation grow by a third with every pitch period until the signal
// memories overflow, after which the decoder would stay silent until it is reset.
namespace kt46va {

// Largest magnitude a signal memory of the decoder may keep: 2^20, 32 times the 16-bit
// full scale. Lower limits let the decoder forget an attack sooner; this one keeps more
// than ten times the largest value legitimate streams reach.
constexpr float kDecoderSignalLimit = 1048576.0f;

// The largest magnitude among the values the decoder carries from one frame to the next in
// its excitation, synthesis, postfilter and output filter; infinity when one is not a
// number.
float LargestDecoderSignal(const DecoderState* state);

// Called after each decoded frame: when a signal memory is beyond kDecoderSignalLimit,
// clears the signal memories as a reset does and keeps the LSP, gain and delay state,
// which the codebooks bound. Returns true when it cleared them.
bool LimitDecoderSignals(DecoderState* state);

}  // namespace kt46va

#pragma once

#include <cstdint>

#include "decoder/decoder_frame.h"
#include "dsp/frame_parameters.h"

// The decoder's bounds on its own signal. Every 80-bit pattern is a valid frame, and some of
// them (the largest pitch gain at the shortest delay, again and again) make the excitation
// grow by a third with every pitch period until the signal memories overflow. Frames of an
// encoder can drive it up too, after a lost frame: on a steady periodic signal the encoder
// sends pitch gains at or above 1 and corrects the growth with its code vectors, which do not
// correct what concealment left different in the decoder, so that difference grows for
// seconds. The decoder brings its carried signal memories back down gently in both cases.
namespace kt46va {

// Largest magnitude a signal memory of the decoder keeps after a call: 2^20, 32 times the
// 16-bit full scale. A memory beyond it is brought to kDecoderSignalKnee at once.
constexpr float kDecoderSignalLimit = 1048576.0f;

// Above 2^18 (8 times full scale, where the output is clipped) the memories are brought down
// by at most kGentleScale per frame until they are back at the knee.
constexpr float kDecoderSignalKnee = 262144.0f;

// Each frame scales the memories by no less than this (-0.9 dB).
constexpr float kGentleScale = 0.9f;

// After a lost frame, growth that the pitch gains have carried for this many frames in a row
// (a second; the longest run measured in speech with losses is 64 frames) may take the signal to
// kRecoveryGrowth times its level before the loss and no further.
constexpr int kSustainedGrowthFrames = 100;
constexpr float kRecoveryGrowth = 2.0f;

// What the bounds remember from frame to frame.
struct SignalLimitState {
    // How much the pitch gains since the last lost frame can have amplified the difference
    // concealment left, for each of the last four 40-sample blocks, [0] the newest; below 1
    // once that difference is dying away, 0 until the first loss.
    float differenceGrowth[4];
    int32_t growthFrames;   // frames in a row with a growth above 1, up to kSustainedGrowthFrames
    float recentLevel;      // largest decoder signal of the last good frames, slowly decaying
    float levelBeforeLoss;  // recentLevel when the last lost frame started a recovery
};

void ResetSignalLimit(SignalLimitState* limit);

// The largest magnitude among the values the decoder carries from one frame to the next in
// its excitation, synthesis, postfilter and output filter; infinity when one is infinite or
// not a number.
float LargestDecoderSignal(const DecoderState* state);

// Multiplies every carried signal memory by scale (the gains and the LSP, delay and
// prediction state stay).
void ScaleDecoderSignals(DecoderState* state, float scale);

// Called after each decoded frame with the frame as decoded (badFrame set for a lost one).
// Brings the signal memories down when they are beyond the knee, or, after a loss, when
// sustained growth has taken them beyond kRecoveryGrowth times their level before it; clears
// them as a reset does when one is infinite or not a number. Returns true when it changed them.
// Below these bounds it only updates its own record, so such a stream decodes bit for bit as it
// would without it.
bool LimitDecoderSignals(DecoderState* state, SignalLimitState* limit, const ReceivedFrame* frame);

}  // namespace kt46va

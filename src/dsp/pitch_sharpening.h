#pragma once

// Pitch sharpening of the fixed-codebook vector: for delays shorter than a subframe the
// pulses are repeated at the pitch period, scaled by the previous subframe's pitch gain.
// Encoder and decoder apply it identically, so their excitations stay equal.
namespace kt46va {

constexpr float kPitchSharpeningMin = 0.2f;
constexpr float kPitchSharpeningMax = 0.7945f;

// x[i] += beta * x[i - delay] for i = delay .. length-1, in increasing order and in place,
// so a repeated pulse is repeated again; nothing when delay >= length.
void SharpenWithPitch(float* x, int delay, float beta, int length);

// The sharpening factor for the next subframe: the quantised pitch gain, bounded.
float BoundPitchSharpening(float pitchGain);

}  // namespace kt46va

#pragma once

#include "dsp/codec_constants.h"

// Tenth-order LP filters and the small vector operations that both directions use.
// Every memory belongs to the caller; these operations keep no state.
namespace kt46va {

// Longest block SynthesisFilter accepts (its working array holds memory plus block).
constexpr int kMaxSynthesisLength = 90;

// y[0..length-1] = x filtered by 1/A(z), starting from memory m (oldest first).
// x and y may be the same array. With update nonzero, m receives the last 10 outputs.
void SynthesisFilter(const float a[kLpSize], const float* x, float* y, int length,
                     float memory[kLpOrder], int update);

// One filtering of SynthesisFilter, for SynthesisFilterPair.
struct SynthesisJob {
    const float* a;
    const float* x;
    float* y;
    float* memory;
    int update;
};

// Two independent SynthesisFilter calls of the same length run side by side, each giving
// exactly what it gives alone. Neither job's output may be the other's input or memory.
void SynthesisFilterPair(const SynthesisJob& first, const SynthesisJob& second, int length);

// Four such jobs side by side.
void SynthesisFilterQuad(const SynthesisJob jobs[4], int length);

// y[0..length-1] = x filtered by A(z); reads x[-10..-1]. y must not overlap x.
void AnalysisFilter(const float a[kLpSize], const float* x, float* y, int length);

// b[i] = a[i] * gamma^i for i = 0..order, the power formed by repeated multiplication.
void ExpandBandwidth(const float* a, float gamma, int order, float* b);

// Sets count floats to zero; nothing when count <= 0.
void ZeroFloats(float* values, int count);

// Copies count floats upward from source to destination; safe when the destination lies
// below the source in the same buffer. Nothing when count <= 0.
void CopyFloats(const float* source, float* destination, int count);

}  // namespace kt46va

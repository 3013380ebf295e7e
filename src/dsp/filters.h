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

// SynthesisFilter of the job, calling beside(n) after each output n: an independent
// recursion of the caller runs in the same loop, so that the two overlap. beside must not
// touch the job's arrays.
template <typename Beside>
inline void SynthesisFilterBeside(const SynthesisJob& job, int length, Beside&& beside) {
    // The recursion is bound by the latency of its sum, so the last ten outputs stay in
    // registers, already widened (exactly) to double, instead of going through memory.
    const float* a = job.a;
    const float* memory = job.memory;
    const double a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4], a5 = a[5];
    const double a6 = a[6], a7 = a[7], a8 = a[8], a9 = a[9], a10 = a[10];
    double y1 = memory[9], y2 = memory[8], y3 = memory[7], y4 = memory[6], y5 = memory[5];
    double y6 = memory[4], y7 = memory[3], y8 = memory[2], y9 = memory[1], y10 = memory[0];
    for (int n = 0; n < length; ++n) {
        double s = job.x[n];
        s -= a1 * y1;
        s -= a2 * y2;
        s -= a3 * y3;
        s -= a4 * y4;
        s -= a5 * y5;
        s -= a6 * y6;
        s -= a7 * y7;
        s -= a8 * y8;
        s -= a9 * y9;
        s -= a10 * y10;
        const float out = (float)s;
        job.y[n] = out;
        y10 = y9, y9 = y8, y8 = y7, y7 = y6, y6 = y5;
        y5 = y4, y4 = y3, y3 = y2, y2 = y1, y1 = out;
        beside(n);
    }
    if (job.update) {
        const double last[kLpOrder] = {y10, y9, y8, y7, y6, y5, y4, y3, y2, y1};
        for (int k = 0; k < kLpOrder; ++k) job.memory[k] = (float)last[k];
    }
}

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

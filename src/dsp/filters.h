#pragma once

#include <cstddef>

#include "dsp/codec_constants.h"
#include "dsp/checked_recursion.h"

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

// The working arrays of one synthesis: the memory, then the block's outputs, each also
// widened (exactly) to double for the sums that read it back.
struct SynthesisHistory {
    float narrow[kLpOrder + kMaxSynthesisLength];
    double wide[kLpOrder + kMaxSynthesisLength];
};

void StartSynthesisHistory(const float memory[kLpOrder], SynthesisHistory* history);

// Checks the speculative outputs of the history against the fixed-order sums, computes them
// again from the first that differs, and writes the outputs and (with update) the memory.
// True when no output had to be computed again.
bool FinishSynthesis(const SynthesisJob& job, int length, SynthesisHistory* history);

// SynthesisFilter of the job, calling beside(n, speculated) after each output n with its
// speculated value: an independent recursion of the caller runs in the same loop, so that the
// two overlap. beside must not touch the job's arrays. True when every speculated value
// became the output, so that what beside formed from them holds; otherwise the caller forms
// it again from the outputs.
template <typename Beside>
inline bool SynthesisFilterBeside(const SynthesisJob& job, int length, Beside&& beside) {
    // The outputs are speculated with the term of the previous output last (see
    // dsp/checked_recursion.h); the two newest outputs stay in registers, widened to double, and
    // older ones are read back from the history.
    SynthesisHistory history;
    StartSynthesisHistory(job.memory, &history);
    const float* a = job.a;
    const double a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4], a5 = a[5];
    const double a6 = a[6], a7 = a[7], a8 = a[8], a9 = a[9], a10 = a[10];
    int plant = -1;
    if constexpr (kPlantSpeculationErrors) {
        if (length > 0) plant = PlantedErrorPosition(FloatBits(a[1]) ^ FloatBits(job.x[0]), length);
    }
    double y1 = history.wide[kLpOrder - 1], y2 = history.wide[kLpOrder - 2];
    for (int n = 0; n < length; ++n) {
        const double* past = history.wide + n;  // past[k] = y(n - 10 + k)
        double s = job.x[n];
        s -= a10 * past[0];
        s -= a9 * past[1];
        s -= a8 * past[2];
        s -= a7 * past[3];
        s -= a6 * past[4];
        s -= a5 * past[5];
        s -= a4 * past[6];
        s -= a3 * past[7];
        s -= a2 * y2;
        s -= a1 * y1;
        float out = (float)s;
        if constexpr (kPlantSpeculationErrors) {
            if (n == plant) out = PlantedError(out);
        }
        history.narrow[kLpOrder + n] = out;
        y2 = y1;
        y1 = out;
        history.wide[kLpOrder + n] = y1;
        beside(n, out);
    }
    return FinishSynthesis(job, length, &history);
}

// Two independent SynthesisFilter calls of the same length run side by side, each giving
// exactly what it gives alone. Neither job's output may be the other's input or memory.
void SynthesisFilterPair(const SynthesisJob& first, const SynthesisJob& second, int length);

// y[0..length-1] = x filtered by A(z); reads x[-10..-1]. y must not overlap x.
void AnalysisFilter(const float a[kLpSize], const float* x, float* y, int length);

// y[n] = h[0]x[n] + h[1]x[n-1] + ... + h[n]x[0] for n = 0..length-1 (length at most 40): x
// filtered from zero state by the filter whose first impulse-response samples are h, summed
// in double in that order.
void ZeroStateResponse(const float* h, const float* x, float* y, int length);

// The powers gamma^0 .. gamma^10 of a bandwidth expansion factor, each the one before times
// gamma, rounded to float. A constant factor's powers are formed once, when compiling.
struct BandwidthPowers {
    float value[kLpSize];
};

constexpr BandwidthPowers PowersOf(float gamma) {
    BandwidthPowers powers = {};
    powers.value[0] = 1.0f;
    for (int i = 1; i < kLpSize; ++i) powers.value[i] = powers.value[i - 1] * gamma;
    return powers;
}

// b[0] = a[0] and b[i] = a[i] * gamma^i for i = 1..10.
void ExpandBandwidth(const float a[kLpSize], const BandwidthPowers& powers, float b[kLpSize]);

// Sets count floats to zero; nothing when count <= 0. Inline, as the library's block fill
// is faster than a loop and the frames call it often.
inline void ZeroFloats(float* values, int count) {
    if (count > 0) __builtin_memset(values, 0, sizeof(float) * (size_t)count);
}

// Copies count floats from source to destination; safe when the two overlap in the same
// buffer. Nothing when count <= 0. Inline, as the library's block move is faster than a loop
// and the frames call it often.
inline void CopyFloats(const float* source, float* destination, int count) {
    if (count > 0) __builtin_memmove(destination, source, sizeof(float) * (size_t)count);
}

}  // namespace kt46va

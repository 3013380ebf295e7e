#include "dsp/filters.h"

#include <cstdint>

#include "dsp/vector_kernels.h"

namespace kt46va {

void SynthesisFilter(const float a[kLpSize], const float* x, float* y, int length,
                     float memory[kLpOrder], int update) {
    SynthesisFilterBeside({a, x, y, memory, update}, length, [](int, float) {});
}

void StartSynthesisHistory(const float memory[kLpOrder], SynthesisHistory* history) {
    for (int k = 0; k < kLpOrder; ++k) {
        history->narrow[k] = memory[k];
        history->wide[k] = memory[k];
    }
}

bool FinishSynthesis(const SynthesisJob& job, int length, SynthesisHistory* history) {
    float* narrow = history->narrow + kLpOrder;
    double* wide = history->wide + kLpOrder;
    const int from = Kernels().firstSynthesisMismatch(job.a, job.x, wide, narrow, length);
    for (int n = from; n < length; ++n) {
        double s = job.x[n];
        for (int i = 1; i <= kLpOrder; ++i) s -= (double)job.a[i] * wide[n - i];
        narrow[n] = (float)s;
        wide[n] = narrow[n];
    }
    CopyFloats(narrow, job.y, length);
    if (job.update) CopyFloats(history->narrow + length, job.memory, kLpOrder);
    return from == length;
}

namespace {

// Two doubles side by side, one per filter of a pair; portable through the compiler's
// generic vectors (two lanes of the baseline vector unit, or two scalars).
typedef double Doubles2 __attribute__((vector_size(16)));
typedef float Floats2 __attribute__((vector_size(8)));

}  // namespace

void SynthesisFilterPair(const SynthesisJob& first, const SynthesisJob& second, int length) {
    // The two filters are speculated in the two lanes of one vector, then each is checked and
    // repaired on its own. The lanes read their older outputs back from a history of their
    // own, laid out by pairs.
    const SynthesisJob jobs[2] = {first, second};
    SynthesisHistory history[2];
    Doubles2 past[kLpOrder + kMaxSynthesisLength];
    Doubles2 a[kLpSize];
    int plant[2] = {-1, -1};
    for (int lane = 0; lane < 2; ++lane) {
        const SynthesisJob& job = jobs[lane];
        StartSynthesisHistory(job.memory, &history[lane]);
        for (int i = 1; i <= kLpOrder; ++i) a[i][lane] = job.a[i];
        for (int k = 0; k < kLpOrder; ++k) past[k][lane] = job.memory[k];
        if constexpr (kPlantSpeculationErrors) {
            if (length > 0) {
                const uint32_t mix = FloatBits(job.a[1]) ^ FloatBits(job.x[0]) ^ lane;
                plant[lane] = PlantedErrorPosition(mix, length);
            }
        }
    }
    Doubles2 y1 = past[kLpOrder - 1];
    Doubles2 y2 = past[kLpOrder - 2];
    for (int n = 0; n < length; ++n) {
        const Doubles2* older = past + n;  // older[k] = y(n - 10 + k)
        Doubles2 s = {first.x[n], second.x[n]};
        for (int i = kLpOrder; i > 2; --i) s -= a[i] * older[kLpOrder - i];
        s -= a[2] * y2;
        s -= a[1] * y1;
        Floats2 out = __builtin_convertvector(s, Floats2);
        if constexpr (kPlantSpeculationErrors) {
            for (int lane = 0; lane < 2; ++lane) {
                if (n == plant[lane]) out[lane] = PlantedError(out[lane]);
            }
        }
        y2 = y1;
        y1 = __builtin_convertvector(out, Doubles2);
        past[kLpOrder + n] = y1;
        history[0].narrow[kLpOrder + n] = out[0];
        history[1].narrow[kLpOrder + n] = out[1];
        history[0].wide[kLpOrder + n] = y1[0];
        history[1].wide[kLpOrder + n] = y1[1];
    }
    FinishSynthesis(first, length, &history[0]);
    FinishSynthesis(second, length, &history[1]);
}

void AnalysisFilter(const float a[kLpSize], const float* x, float* y, int length) {
    Kernels().analysisFilter(a, x, y, length);
}

void ZeroStateResponse(const float* h, const float* x, float* y, int length) {
    // A correlation of h with x reversed: lag k gives output length-1-k. With zeros after the
    // reversed x every lag runs over all of h; the extra terms are zeros at the end of each
    // sum, which leave it unchanged.
    float reversed[kSubframeLength + PaddedLagCount(kSubframeLength)] = {};
    for (int n = 0; n < length; ++n) reversed[n] = x[length - 1 - n];
    float out[PaddedLagCount(kSubframeLength)];
    Kernels().correlateInDouble(h, reversed, length, length, 0.0, out);
    for (int n = 0; n < length; ++n) y[n] = out[length - 1 - n];
}

void ExpandBandwidth(const float a[kLpSize], const BandwidthPowers& powers, float b[kLpSize]) {
    b[0] = a[0];
    for (int i = 1; i < kLpSize; ++i) b[i] = a[i] * powers.value[i];
}

}  // namespace kt46va

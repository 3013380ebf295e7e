#include "dsp/filters.h"

#include <cstdint>

#include "dsp/vector_kernels.h"

namespace kt46va {

void SynthesisFilter(const float a[kLpSize], const float* x, float* y, int length,
                     float memory[kLpOrder], int update) {
    SynthesisFilterBeside({a, x, y, memory, update}, length, [](int) {});
}

void StartSynthesisHistory(const float memory[kLpOrder], SynthesisHistory* history) {
    for (int k = 0; k < kLpOrder; ++k) {
        history->narrow[k] = memory[k];
        history->wide[k] = memory[k];
    }
}

void FinishSynthesis(const SynthesisJob& job, int length, SynthesisHistory* history) {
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
}

namespace {

// Two doubles side by side, one per filter of a pair; portable through the compiler's
// generic vectors (two lanes of the baseline vector unit, or two scalars).
typedef double Doubles2 __attribute__((vector_size(16)));
typedef float Floats2 __attribute__((vector_size(8)));

// Jobs 2p and 2p + 1 are speculated in the two lanes of vector p, all pairs in one loop so
// that their chains overlap; each job is then checked and repaired on its own. The lanes read
// their older outputs back from a history of their own, laid out by pair.
template <int Pairs>
void SynthesisLanes(const SynthesisJob* jobs, int length) {
    SynthesisHistory history[2 * Pairs];
    Doubles2 past[Pairs][kLpOrder + kMaxSynthesisLength];
    Doubles2 a[Pairs][kLpSize];
    Doubles2 y1[Pairs], y2[Pairs];
    int plant[Pairs][2] = {};
    for (int p = 0; p < Pairs; ++p) {
        for (int lane = 0; lane < 2; ++lane) {
            const SynthesisJob& job = jobs[2 * p + lane];
            StartSynthesisHistory(job.memory, &history[2 * p + lane]);
            for (int i = 1; i <= kLpOrder; ++i) a[p][i][lane] = job.a[i];
            for (int k = 0; k < kLpOrder; ++k) past[p][k][lane] = job.memory[k];
            plant[p][lane] = -1;
            if constexpr (kPlantSpeculationErrors) {
                if (length > 0) {
                    const uint32_t mix = FloatBits(job.a[1]) ^ FloatBits(job.x[0]) ^ lane;
                    plant[p][lane] = PlantedErrorPosition(mix, length);
                }
            }
        }
        y1[p] = past[p][kLpOrder - 1];
        y2[p] = past[p][kLpOrder - 2];
    }
    for (int n = 0; n < length; ++n) {
        for (int p = 0; p < Pairs; ++p) {
            SynthesisHistory& first = history[2 * p];
            SynthesisHistory& second = history[2 * p + 1];
            const Doubles2* older = past[p] + n;  // older[k] = y(n - 10 + k)
            Doubles2 s = {jobs[2 * p].x[n], jobs[2 * p + 1].x[n]};
            for (int i = kLpOrder; i > 2; --i) s -= a[p][i] * older[kLpOrder - i];
            s -= a[p][2] * y2[p];
            s -= a[p][1] * y1[p];
            Floats2 out = __builtin_convertvector(s, Floats2);
            if constexpr (kPlantSpeculationErrors) {
                for (int lane = 0; lane < 2; ++lane) {
                    if (n == plant[p][lane]) out[lane] = PlantedError(out[lane]);
                }
            }
            y2[p] = y1[p];
            y1[p] = __builtin_convertvector(out, Doubles2);
            past[p][kLpOrder + n] = y1[p];
            first.narrow[kLpOrder + n] = out[0];
            second.narrow[kLpOrder + n] = out[1];
            first.wide[kLpOrder + n] = y1[p][0];
            second.wide[kLpOrder + n] = y1[p][1];
        }
    }
    for (int j = 0; j < 2 * Pairs; ++j) FinishSynthesis(jobs[j], length, &history[j]);
}

}  // namespace

void SynthesisFilterPair(const SynthesisJob& first, const SynthesisJob& second, int length) {
    const SynthesisJob jobs[2] = {first, second};
    SynthesisLanes<1>(jobs, length);
}

void AnalysisFilter(const float a[kLpSize], const float* x, float* y, int length) {
    Kernels().analysisFilter(a, x, y, length);
}

void ExpandBandwidth(const float* a, float gamma, int order, float* b) {
    b[0] = a[0];
    float power = gamma;
    for (int i = 1; i <= order; ++i) {
        b[i] = a[i] * power;
        power *= gamma;
    }
}

void ZeroFloats(float* values, int count) {
    for (int i = 0; i < count; ++i) values[i] = 0.0f;
}

void CopyFloats(const float* source, float* destination, int count) {
    for (int i = 0; i < count; ++i) destination[i] = source[i];
}

}  // namespace kt46va

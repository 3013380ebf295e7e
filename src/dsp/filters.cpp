#include "dsp/filters.h"

namespace kt46va {

void SynthesisFilter(const float a[kLpSize], const float* x, float* y, int length,
                     float memory[kLpOrder], int update) {
    SynthesisFilterBeside({a, x, y, memory, update}, length, [](int) {});
}

namespace {

// Two doubles side by side, one per filter of a pair; portable through the compiler's
// generic vectors (two lanes of the baseline vector unit, or two scalars).
typedef double Doubles2 __attribute__((vector_size(16)));
typedef float Floats2 __attribute__((vector_size(8)));

// Jobs 2p and 2p + 1 run in the two lanes of vector p. Each lane performs exactly the
// operations of SynthesisFilter for its own filter; the recursions are independent, so each
// hides the others' latency.
template <int Pairs>
void SynthesisLanes(const SynthesisJob* jobs, int length) {
    Doubles2 a[Pairs][kLpSize];
    Doubles2 past[Pairs][kLpOrder + 1];  // past[p][i] = y(n - i)
    for (int p = 0; p < Pairs; ++p) {
        const SynthesisJob& first = jobs[2 * p];
        const SynthesisJob& second = jobs[2 * p + 1];
        for (int i = 1; i <= kLpOrder; ++i) {
            a[p][i] = Doubles2{first.a[i], second.a[i]};
            past[p][i] = Doubles2{first.memory[kLpOrder - i], second.memory[kLpOrder - i]};
        }
    }
    for (int n = 0; n < length; ++n) {
        for (int p = 0; p < Pairs; ++p) {
            Doubles2 s = {jobs[2 * p].x[n], jobs[2 * p + 1].x[n]};
            for (int i = 1; i <= kLpOrder; ++i) s -= a[p][i] * past[p][i];
            const Floats2 out = __builtin_convertvector(s, Floats2);
            jobs[2 * p].y[n] = out[0];
            jobs[2 * p + 1].y[n] = out[1];
            for (int i = kLpOrder; i > 1; --i) past[p][i] = past[p][i - 1];
            past[p][1] = __builtin_convertvector(out, Doubles2);
        }
    }
    for (int p = 0; p < Pairs; ++p) {
        for (int lane = 0; lane < 2; ++lane) {
            const SynthesisJob& job = jobs[2 * p + lane];
            if (!job.update) continue;
            for (int i = 1; i <= kLpOrder; ++i) job.memory[kLpOrder - i] = (float)past[p][i][lane];
        }
    }
}

}  // namespace

void SynthesisFilterPair(const SynthesisJob& first, const SynthesisJob& second, int length) {
    const SynthesisJob jobs[2] = {first, second};
    SynthesisLanes<1>(jobs, length);
}

void SynthesisFilterQuad(const SynthesisJob jobs[4], int length) {
    SynthesisLanes<2>(jobs, length);
}

void AnalysisFilter(const float a[kLpSize], const float* x, float* y, int length) {
    for (int n = 0; n < length; ++n) {
        double s = x[n];
        s += (double)a[1] * x[n - 1];
        s += (double)a[2] * x[n - 2];
        s += (double)a[3] * x[n - 3];
        s += (double)a[4] * x[n - 4];
        s += (double)a[5] * x[n - 5];
        s += (double)a[6] * x[n - 6];
        s += (double)a[7] * x[n - 7];
        s += (double)a[8] * x[n - 8];
        s += (double)a[9] * x[n - 9];
        s += (double)a[10] * x[n - 10];
        y[n] = (float)s;
    }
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

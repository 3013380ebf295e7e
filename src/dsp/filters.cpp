#include "dsp/filters.h"

namespace kt46va {

void SynthesisFilter(const float a[kLpSize], const float* x, float* y, int length,
                     float memory[kLpOrder], int update) {
    float work[kLpOrder + kMaxSynthesisLength];
    for (int k = 0; k < kLpOrder; ++k) work[k] = memory[k];
    for (int n = 0; n < length; ++n) {
        const float* past = &work[n];  // past[9] = y(n-1), ..., past[0] = y(n-10)
        double s = x[n];
        s -= (double)a[1] * past[9];
        s -= (double)a[2] * past[8];
        s -= (double)a[3] * past[7];
        s -= (double)a[4] * past[6];
        s -= (double)a[5] * past[5];
        s -= (double)a[6] * past[4];
        s -= (double)a[7] * past[3];
        s -= (double)a[8] * past[2];
        s -= (double)a[9] * past[1];
        s -= (double)a[10] * past[0];
        const float out = (float)s;
        y[n] = out;
        work[n + kLpOrder] = out;
    }
    if (update) {
        for (int k = 0; k < kLpOrder; ++k) memory[k] = work[length + k];
    }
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

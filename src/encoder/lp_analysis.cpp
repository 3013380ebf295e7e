#include "encoder/lp_analysis.h"

#include "dsp/vector_kernels.h"

namespace kt46va {

// Gaussian lag window of 60 Hz bandwidth at 8 kHz; the lag-0 factor 1.0001 adds a white-noise
// floor 40 dB below the signal power.
const float LagWindow[kLpSize] = {
    1.0001f,    0.9988903f, 0.9955685f, 0.9900568f, 0.9823916f, 0.9726235f,
    0.9608164f, 0.9470474f, 0.9314049f, 0.9139889f, 0.8949091f,
};

namespace {

// Floor of r[0], which keeps the recursion defined for silent input.
constexpr float kMinimumEnergy = 1.0f;
// Replaces a prediction error that is zero or negative, so the next division stays defined.
constexpr float kMinimumPredictionError = 0.001f;

}  // namespace

void WindowedAutocorrelation(const float* x, int /*order*/, float r[kLpSize]) {
    // r[k] sums windowed[n] * windowed[n + k] over n = 0 .. 239 - k. Zeros after the window
    // let every lag run over all 240 n: the extra terms are zeros at the end of each sum,
    // which leave it unchanged.
    float windowed[kLpWindowLength + PaddedLagCount(kLpSize)] = {};
    for (int n = 0; n < kLpWindowLength; ++n) windowed[n] = LpAnalysisWindow[n] * x[n];
    Kernels().correlateInDouble(windowed, windowed, kLpWindowLength, kLpSize, 0.0, r);
    if (r[0] < kMinimumEnergy) r[0] = kMinimumEnergy;
}

void ApplyLagWindow(int order, float* r) {
    for (int k = 0; k <= order; ++k) r[k] = r[k] * LagWindow[k];
}

float LevinsonDurbin(const float r[kLpSize], float a[kLpSize], float k[kLpOrder]) {
    // Every stored value (s, err, each coefficient) is formed in double and rounded once.
    k[0] = -r[1] / r[0];
    a[0] = 1.0f;
    a[1] = k[0];
    float err = (float)((double)r[0] + (double)r[1] * k[0]);
    for (int i = 2; i <= kLpOrder; ++i) {
        double sum = 0.0;
        for (int j = 0; j < i; ++j) sum += (double)r[i - j] * a[j];
        const float s = (float)sum;
        const float ki = -s / err;
        k[i - 1] = ki;
        for (int j = 1; j <= i / 2; ++j) {
            const float low = a[j];
            const float high = a[i - j];
            a[j] = (float)((double)low + (double)ki * high);
            if (j != i - j) a[i - j] = (float)((double)high + (double)ki * low);
        }
        a[i] = ki;
        err = (float)((double)err + (double)ki * s);
        if (err <= 0.0f) err = kMinimumPredictionError;
    }
    return err;
}

}  // namespace kt46va

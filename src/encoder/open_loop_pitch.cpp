#include "encoder/open_loop_pitch.h"

#include <cmath>
#include <cstdlib>

#include "dsp/codec_constants.h"
#include "dsp/vector_kernels.h"

namespace kt46va {

namespace {

constexpr float kSearchStart = -1e38f;
// The energy guard and the two weights enter sums formed in double, as double constants;
// every score is rounded to single precision once, when stored.
constexpr double kEnergyGuard = 0.01;
constexpr int kSection1First = 20;
constexpr int kSection2First = 40;
constexpr int kSection3First = 80;
constexpr int kSection3Last = 142;  // coarse search; the refinement may reach 143
constexpr double kSection3Weight = 0.25;
constexpr double kSection2Weight = 0.2;
constexpr int kDoubleDelayCloseness = 5;
constexpr int kTripleDelayCloseness = 7;

// Correlation of the frame with itself t samples back, over every second sample.
float Correlation(const float* w, int t) {
    double sum = 0.0;
    for (int j = 0; j < kFrameLength; j += 2) sum += (double)w[j] * w[j - t];
    return (float)sum;
}

// The correlation scaled by 1/sqrt of the energy t samples back. The reciprocal square root
// is formed in double from the stored energy and only the product is rounded.
float NormalizedCorrelation(const float* w, float correlation, int t) {
    double sum = kEnergyGuard;
    for (int j = 0; j < kFrameLength; j += 2) sum += (double)w[j - t] * w[j - t];
    const float energy = (float)sum;
    return (float)(correlation * (1.0 / std::sqrt((double)energy)));
}

// Replaces *best and *delay by the correlation of delay t when it is strictly larger.
void TryDelay(const float* w, int t, float* best, int* delay) {
    const float r = Correlation(w, t);
    if (r > *best) {
        *best = r;
        *delay = t;
    }
}

// The correlations of the frame with itself at every delay of the three sections, formed
// side by side: the even samples of the frame against the even or odd samples of the past.
struct DelayCorrelations {
    float atDelay[kSection3Last + 1];
};

constexpr int kEvenSamples = kFrameLength / 2;
// Even delays 2u for u = kFirstEven .. kLastEven; odd delays 2u + 1 for u = kFirstOdd .. kLastOdd.
constexpr int kFirstEven = kSection1First / 2;
constexpr int kLastEven = kSection3Last / 2;
constexpr int kFirstOdd = kSection1First / 2;
constexpr int kLastOdd = (kSection3First - 1) / 2;

// out[t] for the delays 2u + parity, u = first .. last. past[m] holds w[2 (m - last) - parity],
// so that lag k of the kernel is the delay with u = last - k.
void CorrelateDelays(const float* w, int parity, int first, int last, DelayCorrelations* out) {
    constexpr int kMostLags = kLastEven - kFirstEven + 1;
    float frame[kEvenSamples];
    float past[kEvenSamples + PaddedLagCount(kMostLags)];
    float sums[PaddedLagCount(kMostLags)];
    const int lags = last - first + 1;
    for (int i = 0; i < kEvenSamples; ++i) frame[i] = w[2 * i];
    for (int m = 0; m < kEvenSamples - 1 + PaddedLagCount(lags); ++m) {
        past[m] = w[2 * (m - last) - parity];
    }
    Kernels().correlateInDouble(frame, past, kEvenSamples, lags, 0.0, sums);
    for (int k = 0; k < lags; ++k) out->atDelay[2 * (last - k) + parity] = sums[k];
}

// Best delay in first .. last with the given step: the lowest delay wins ties.
int BestDelay(const DelayCorrelations& correlations, int first, int last, int step, float* best) {
    *best = kSearchStart;
    int delay = first;
    for (int t = first; t <= last; t += step) {
        const float r = correlations.atDelay[t];
        if (r > *best) {
            *best = r;
            delay = t;
        }
    }
    return delay;
}

// Section 3: even delays only, then the two odd neighbours of the best, the upper first.
int BestLongDelay(const float* w, const DelayCorrelations& correlations, float* best) {
    const int coarse = BestDelay(correlations, kSection3First, kSection3Last, 2, best);
    int delay = coarse;
    TryDelay(w, coarse + 1, best, &delay);
    TryDelay(w, coarse - 1, best, &delay);
    return delay;
}

// Adds weight * boost to m when delay is close to twice or three times base.
float FavourMultiple(float m, int base, int delay, float boost, double weight) {
    if (std::abs(2 * base - delay) < kDoubleDelayCloseness) m = (float)(m + weight * boost);
    if (std::abs(3 * base - delay) < kTripleDelayCloseness) m = (float)(m + weight * boost);
    return m;
}

}  // namespace

int SearchOpenLoopPitch(const float* weightedSpeech, int /*length*/) {
    const float* w = weightedSpeech;
    DelayCorrelations correlations;
    CorrelateDelays(w, 0, kFirstEven, kLastEven, &correlations);
    CorrelateDelays(w, 1, kFirstOdd, kLastOdd, &correlations);
    float best;
    const int t1 = BestDelay(correlations, kSection1First, kSection2First - 1, 1, &best);
    float m1 = NormalizedCorrelation(w, best, t1);
    const int t2 = BestDelay(correlations, kSection2First, kSection3First - 1, 1, &best);
    float m2 = NormalizedCorrelation(w, best, t2);
    const int t3 = BestLongDelay(w, correlations, &best);
    const float m3 = NormalizedCorrelation(w, best, t3);

    // Suppress pitch doubling and tripling: a longer delay near a multiple of a shorter one
    // lends part of its score to the shorter.
    m2 = FavourMultiple(m2, t2, t3, m3, kSection3Weight);
    m1 = FavourMultiple(m1, t1, t2, m2, kSection2Weight);

    int delay = t1;
    float m = m1;
    if (m1 < m2) {
        delay = t2;
        m = m2;
    }
    if (m < m3) delay = t3;
    return delay;
}

}  // namespace kt46va

#include "encoder/open_loop_pitch.h"

#include <cmath>
#include <cstdlib>

#include "dsp/codec_constants.h"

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

// Best delay in first .. last with the given step: the lowest delay wins ties.
int BestDelay(const float* w, int first, int last, int step, float* best) {
    *best = kSearchStart;
    int delay = first;
    for (int t = first; t <= last; t += step) TryDelay(w, t, best, &delay);
    return delay;
}

// Section 3: even delays only, then the two odd neighbours of the best, the upper first.
int BestLongDelay(const float* w, float* best) {
    const int coarse = BestDelay(w, kSection3First, kSection3Last, 2, best);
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
    float best;
    const int t1 = BestDelay(w, kSection1First, kSection2First - 1, 1, &best);
    float m1 = NormalizedCorrelation(w, best, t1);
    const int t2 = BestDelay(w, kSection2First, kSection3First - 1, 1, &best);
    float m2 = NormalizedCorrelation(w, best, t2);
    const int t3 = BestLongDelay(w, &best);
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

#include "encoder/closed_loop_pitch.h"

#pragma GCC diagnostic ignored "-Wpsabi"

#include "dsp/adaptive_codebook.h"
#include "dsp/codec_constants.h"
#include "dsp/filters.h"
#include "dsp/vector_kernels.h"

namespace kt46va {

namespace {

// In subframe 1, delays above this are coded without a fraction.
constexpr int kLargestFractionalDelay = 84;
// P1 codes delays up to this one in thirds of a sample, larger ones in whole samples.
constexpr int kLargestThirdsDelay = 85;
// Half-width and size of the subframe-2 delay window around the subframe-1 delay.
constexpr int kSecondWindowBelow = 5;
constexpr int kSecondWindowSpan = 9;
constexpr float kMaxPitchGain = 1.2f;
// The start of every pitch correlation sum.
constexpr float kPitchCorrelationStart = 0.1f;
// P2 codes 32 values in thirds of a sample, from tmin - 2/3 to tmin + 9 2/3.
constexpr int kSecondSubframeCodes = 32;

typedef float Floats2 __attribute__((vector_size(8)));
typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));

constexpr int kPartialSums = 4;
static_assert(kSubframeLength % kPartialSums == 0);

Doubles4 WidenFour(const float* values) {
    Floats4 narrow;
    __builtin_memcpy(&narrow, values, sizeof narrow);
    return __builtin_convertvector(narrow, Doubles4);
}

// ZeroStateResponse of h to v, the same values bit for bit, for the many vectors the ranking
// filters. Output n is lag 39 - n of the correlation of h with v reversed and takes its first
// n + 1 terms: the last lags, outputs 0 to 7, are summed over 8 terms only. The terms left out
// are zero products at the end of a sum, which leave it as it was. (The kernels form 32 lags
// at once; more blocks would cost more than their shorter sums save.)
void FilterCandidateVector(const float* h, const float* v, float* y) {
    constexpr int kShortLags = 8;
    constexpr int kLongLags = kSubframeLength - kShortLags;
    float reversed[kSubframeLength + PaddedLagCount(kSubframeLength)] = {};
    for (int n = 0; n < kSubframeLength; ++n) reversed[n] = v[kSubframeLength - 1 - n];
    float out[PaddedLagCount(kSubframeLength)];
    Kernels().correlateInDouble(h, reversed, kSubframeLength, kLongLags, 0.0, out);
    Kernels().correlateInDouble(h, reversed + kLongLags, kShortLags, kShortLags, 0.0,
                                out + kLongLags);
    for (int n = 0; n < kSubframeLength; ++n) y[n] = out[kSubframeLength - 1 - n];
}

// PitchCorrelation of a with b and of a with c, one per lane, each in its own order.
Floats2 TwoPitchCorrelations(const float* a, const float* b, const float* c, int length) {
    Floats2 sum = {kPitchCorrelationStart, kPitchCorrelationStart};
    for (int i = 0; i < length; ++i) {
        const Floats2 other = {b[i], c[i]};
        sum += a[i] * other;
    }
    return sum;
}

// Tries the fractions -1 and +1 around t0, whose fraction-0 vector with criterion best is in
// excitation. Leaves the winning vector in excitation; fraction 0 wins ties over -1, and -1
// over +1. Both vectors are formed first, so that their correlations run side by side.
int SearchFractions(float* excitation, const float* d, int t0, float best) {
    float saved[kSubframeLength];
    float below[kSubframeLength];
    CopyFloats(excitation, saved, kSubframeLength);
    AdaptiveCodebookVector(excitation, t0, -1, kSubframeLength);
    CopyFloats(excitation, below, kSubframeLength);
    AdaptiveCodebookVector(excitation, t0, 1, kSubframeLength);
    const Floats2 correlations = TwoPitchCorrelations(d, below, excitation, kSubframeLength);

    int fraction = 0;
    if (correlations[0] > best) {
        fraction = -1;
        best = correlations[0];
    }
    if (correlations[1] > best) return 1;
    CopyFloats(fraction == -1 ? below : saved, excitation, kSubframeLength);
    return fraction;
}

}  // namespace

void BackwardFilterTarget(const float* h, const float* x, float* d) {
    // d[n] sums x[n + m] * h[m] over m = 0 .. 39 - n. With zeros after x every n runs over
    // all 40 m: the extra terms are zeros at the end of each sum, which leave it unchanged.
    float padded[2 * kSubframeLength + PaddedLagCount(kSubframeLength)] = {};
    CopyFloats(x, padded, kSubframeLength);
    Kernels().correlateInDouble(h, padded, kSubframeLength, kSubframeLength, 0.0, d);
}

// The partial sums are single precision from 0.1 on, in increasing order: terms far below
// 0.1 are lost, so very weak candidates tie and the scan order decides between them.
float PitchCorrelation(const float* a, const float* b, int length) {
    float sum = kPitchCorrelationStart;
    for (int i = 0; i < length; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

int ClosedLoopPitchSearch(float* excitation, const float* x, const float* h, int length, int tmin,
                          int tmax, int subframe, int* fraction) {
    float d[kSubframeLength];
    BackwardFilterTarget(h, x, d);

    // Integer delays: the correlation of d with the past excitation, lowest delay on ties.
    // For delays below the subframe length the window runs into the subframe's own samples.
    // The correlations are formed for the delays from tmax down to tmin side by side and
    // compared from tmin up.
    float correlations[PaddedLagCount(kMaxPitchDelay)];
    const int delays = tmax - tmin + 1;
    Kernels().correlateInFloat(d, excitation - tmax, length, delays, kPitchCorrelationStart,
                               correlations);
    float best = -1e38f;
    int t0 = tmin;
    for (int t = tmin; t <= tmax; ++t) {
        const float correlation = correlations[tmax - t];
        if (correlation > best) {
            best = correlation;
            t0 = t;
        }
    }

    AdaptiveCodebookVector(excitation, t0, 0, length);
    best = PitchCorrelation(d, excitation, length);
    *fraction = 0;
    if (subframe == 0 && t0 > kLargestFractionalDelay) {
        return t0;
    }
    *fraction = SearchFractions(excitation, d, t0, best);
    return t0;
}

int EncodePitchLag(int t0, int fraction, int* tmin, int* tmax, int pitchMin, int pitchMax,
                   int subframe) {
    if (subframe != 0) {
        return 3 * (t0 - *tmin) + fraction + 2;
    }

    int index;
    if (t0 <= kLargestThirdsDelay) {
        index = 3 * t0 + fraction - 58;
    } else {
        index = t0 + 112;
    }

    // The second subframe searches the 10 integer delays around this one.
    *tmin = t0 - kSecondWindowBelow;
    if (*tmin < pitchMin) {
        *tmin = pitchMin;
    }
    *tmax = *tmin + kSecondWindowSpan;
    if (*tmax > pitchMax) {
        *tmax = pitchMax;
        *tmin = pitchMax - kSecondWindowSpan;
    }
    return index;
}

float ComputePitchGain(const float* x, const float* y, GainCoefficients* coefficients, int length) {
    double energySum = 0.01f;
    double correlationSum = 0.0;
    for (int i = 0; i < length; ++i) {
        energySum += (double)y[i] * y[i];
        correlationSum += (double)x[i] * y[i];
    }
    float energy = (float)energySum;
    float correlation = (float)correlationSum;

    coefficients->k[0] = energy;
    coefficients->k[1] = (float)(-2.0 * correlation + 0.01f);

    float gain = correlation / energy;
    if (gain < 0.0f) {
        gain = 0.0f;
    }
    if (gain > kMaxPitchGain) {
        gain = kMaxPitchGain;
    }
    return gain;
}

int ListPitchCandidates(int tmin, int tmax, int subframe, PitchCandidate* candidates) {
    int count = 0;
    if (subframe != 0) {
        for (int code = 0; code < kSecondSubframeCodes; ++code) {
            const int step = (code + 2) / 3 - 1;
            candidates[count++] = {tmin + step, code - 3 * step - 2, 0.0f};
        }
        return count;
    }
    for (int t = tmin; t <= tmax; ++t) {
        // P1 codes thirds up to 85 (whose +1/3 would be 86), whole samples above.
        const int lowest = t <= kLargestThirdsDelay ? -1 : 0;
        const int highest = t < kLargestThirdsDelay ? 1 : 0;
        for (int fraction = lowest; fraction <= highest; ++fraction) {
            candidates[count++] = {t, fraction, 0.0f};
        }
    }
    return count;
}

float PitchErrorReduction(const float* x, const float* y, float gainLimit) {
    // Four partial sums of each, every fourth term, one per lane, so that the additions do
    // not wait on each other; then added in their order.
    Doubles4 energies = {};
    Doubles4 correlations = {};
    for (int i = 0; i < kSubframeLength; i += kPartialSums) {
        const Doubles4 filtered = WidenFour(y + i);
        energies += filtered * filtered;
        correlations += WidenFour(x + i) * filtered;
    }
    const double energy =
        (double)0.01f + ((energies[0] + energies[1]) + (energies[2] + energies[3]));
    const double correlation = (correlations[0] + correlations[1]) + (correlations[2] + correlations[3]);
    double gain = correlation / energy;
    if (gain < 0.0) gain = 0.0;
    if (gain > gainLimit) gain = gainLimit;
    return (float)(2.0 * gain * correlation - gain * gain * energy);
}

int RankPitchCandidates(const float* excitation, const float* x, const float* h, int tmin,
                        int tmax, int subframe, const ExcitationErrorHistory* errorHistory,
                        int keep, PitchCandidate* best) {
    PitchCandidate candidates[kMaxPitchCandidates];
    const int count = ListPitchCandidates(tmin, tmax, subframe, candidates);
    // The vectors are built in a copy of the past excitation, as the decoder builds them in
    // its own buffer: for short delays the vector reads back its own first samples.
    float work[kExcitationHistory + kSubframeLength];
    CopyFloats(excitation - kExcitationHistory, work, kExcitationHistory);
    float* vector = work + kExcitationHistory;
    for (int i = 0; i < count; ++i) {
        PitchCandidate& candidate = candidates[i];
        AdaptiveCodebookVector(vector, candidate.delay, candidate.fraction, kSubframeLength);
        float filtered[kSubframeLength];
        FilterCandidateVector(h, vector, filtered);
        const bool tamed = TamingCheck(errorHistory, candidate.delay, candidate.fraction) == 1;
        candidate.score = PitchErrorReduction(x, filtered, tamed ? kTamedPitchGain : kMaxPitchGain);
    }
    if (keep > count) keep = count;
    // Insertion by score, the earlier candidate first among equals.
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        int at = kept;
        while (at > 0 && candidates[i].score > best[at - 1].score) --at;
        if (at >= keep) continue;
        const int last = kept < keep ? kept : keep - 1;
        for (int j = last; j > at; --j) best[j] = best[j - 1];
        best[at] = candidates[i];
        if (kept < keep) ++kept;
    }
    return kept;
}

}  // namespace kt46va

#include "encoder/ratio_scan.h"

#include <cstdint>

#include "dsp/checked_recursion.h"
#include "dsp/lane_types.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace kt46va {

namespace {

typedef int32_t Ints4 __attribute__((vector_size(16)));

// Every value lies in [0, 2^40] (squared) or [2^-40, 2^40] (alpha), or the scan decides.
constexpr float kLargestValue = 0x1p40f;
constexpr float kSmallestAlpha = 0x1p-40f;
// A winner's squared value must be at least this.
constexpr float kSmallestWinner = 0x1p-40f;
// Every other ratio must be at most this share of the winner's.
constexpr float kClearShare = 1.0f - 0x1p-20f;

// Why the candidate with clearly the largest ratio is the one the scan keeps. Write s, a for
// a candidate's squared and alpha, R = s / a its exact ratio, r = fl(s / a) the computed one,
// u = 2^-24 (half a float step, relative), w the candidate with the largest r, and require:
// every s in [0, 2^40] and a in [2^-40, 2^40], s_w >= 2^-40, and r_c <= t = fl(r_w k) for
// every other c, with k = 1 - 2^-20.
//  - Then R_w >= 2^-80 and r_w <= R_w (1 + u), t <= r_w k (1 + u); an r_c of a normal R_c is
//    at least R_c (1 - u), so R_c <= R_w k (1 + u)^2 / (1 - u) < R_w (1 - m) with
//    m = 2^-20 - 4u = 12u; an R_c below 2^-126 is below R_w (1 - m) anyway.
//  - The scan takes its first candidate: s >= 0 > -a, the products against (-1, 1) exact.
//  - At w the best so far b is the start or an earlier candidate. Against a candidate b,
//    x = s_w a_b >= 2^-80 is normal, so fl(x) >= x (1 - u); y = s_b a_w <= (1 - m) x, so
//    fl(y) <= (1 - m)(1 + u) x < (1 - u) x, or fl(y) < 2^-126 when y is not normal: the
//    scan takes w.
//  - After w, a candidate c has s_c a_w = R_c a_c a_w < R_w a_c a_w = s_w a_c exactly, and
//    rounding keeps the order (not strictly), so the scan keeps w.
// Returns w, or -1 when the values do not meet the requirements.
int ClearlyBestRatio(const float* squared, const float* alpha, int count) {
    const Floats4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Floats4 largestValue = zero + kLargestValue;
    const Floats4 smallestAlpha = zero + kSmallestAlpha;
    Ints4 inRange = {-1, -1, -1, -1};
    Floats4 top = zero - 1.0f;
    Floats4 second = top;
    Ints4 topIndex = {0, 0, 0, 0};
    Ints4 index = {0, 1, 2, 3};
    for (int i = 0; i < count; i += 4) {
        Floats4 s;
        Floats4 a;
        __builtin_memcpy(&s, squared + i, sizeof s);
        __builtin_memcpy(&a, alpha + i, sizeof a);
        // Comparisons with a value that is not a number are false, so it fails here.
        inRange &= (s >= zero) & (s <= largestValue) & (a >= smallestAlpha) & (a <= largestValue);
        const Floats4 ratio = s / a;
        const Ints4 above = ratio > top;
        second = above ? top : (ratio > second ? ratio : second);
        top = above ? ratio : top;
        topIndex = above ? index : topIndex;
        index += 4;
    }
    if ((inRange[0] & inRange[1] & inRange[2] & inRange[3]) == 0) return -1;
    int lane = 0;
    for (int l = 1; l < 4; ++l) {
        if (top[l] > top[lane]) lane = l;
    }
    float runnerUp = second[lane];
    for (int l = 0; l < 4; ++l) {
        if (l != lane && top[l] > runnerUp) runnerUp = top[l];
        if (second[l] > runnerUp) runnerUp = second[l];
    }
    const int winner = topIndex[lane];
    const float threshold = top[lane] * kClearShare;
    if (!(squared[winner] >= kSmallestWinner) || !(runnerUp <= threshold)) return -1;
    return winner;
}

}  // namespace

int ScanForBestRatioInOrder(const float* squared, const float* alpha, int count) {
    float bestSquared = -1.0f;
    float bestAlpha = 1.0f;
    int best = -1;
    for (int i = 0; i < count; ++i) {
        const float gainedBy = squared[i] * bestAlpha;
        const float lostBy = bestSquared * alpha[i];
        if (gainedBy > lostBy) {
            bestSquared = squared[i];
            bestAlpha = alpha[i];
            best = i;
        }
    }
    return best;
}

int ScanForBestRatio(const float* squared, const float* alpha, int count) {
    // Test builds with planted errors always take the scan, so that the tests of the whole
    // codec see it give the same bits.
    const int clear = kPlantSpeculationErrors ? -1 : ClearlyBestRatio(squared, alpha, count);
    if (clear >= 0) return clear;
    return ScanForBestRatioInOrder(squared, alpha, count);
}

}  // namespace kt46va

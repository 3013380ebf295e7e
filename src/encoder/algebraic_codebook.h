#pragma once

#include "dsp/codec_constants.h"

// Search of the four signed pulses of the algebraic codebook (depth-first tree search).
namespace kt46va {

constexpr int kPulseCorrelationMatrixSize = 616;

// Finds the code vector for target x' with impulse response h (sharpened in place when
// t0 < 40). Writes c (sharpened), z (filtered code vector) and the 4-bit sign index;
// returns the 13-bit position index.
int AlgebraicCodebookSearch(const float* target, float* h, int t0, float beta, float* c, float* z,
                            int* signIndex);

// Diagonals and the nine cross blocks of the impulse-response correlations.
void ComputePulseCorrelationMatrix(const float* h, float matrix[kPulseCorrelationMatrixSize]);

// The tree search proper; d becomes |d| and the signs are folded into the matrix.
int DepthFirstPulseSearch(float* d, float matrix[kPulseCorrelationMatrixSize], const float* h,
                          float* c, float* z, int* signIndex);

// --- The search of the higher encoder levels: every position set ---

constexpr int kCodePulses = 4;

// What every criterion of one subframe's search reads: |d|, the sign of d (+1 for zero) and
// the correlations of the sharpened impulse response with those signs folded in.
struct PulseSearchTerms {
    float absolute[kSubframeLength];
    float sign[kSubframeLength];
    float matrix[kPulseCorrelationMatrixSize];
};

// Four pulse positions (pulse 3 on track 3 or 4), each with the sign of d there, and their
// criterion (sum of |d|)^2 / energy as its two terms.
struct PulseSet {
    int position[kCodePulses];
    double squared;
    double energy;
};

constexpr int kMaxPulseSurvivors = 8;

// Sharpens h in place for t0 < 40 and fills the terms for target x'.
void PreparePulseSearch(const float* target, float* h, int t0, float beta, PulseSearchTerms* terms);

// The criterion terms of the given positions.
PulseSet ScorePulseSet(const PulseSearchTerms& terms, const int position[kCodePulses]);

// True when a ranks strictly above b.
bool RanksAbove(const PulseSet& a, const PulseSet& b);

// Scores all 8 x 8 x 8 x 16 position sets and keeps the best `keep` (at most
// kMaxPulseSurvivors), best first, the earlier set in the scan on ties. Returns keep.
int SearchAllPulseSets(const PulseSearchTerms& terms, int keep, PulseSet* best);

// The code vector c of the set with the given sign per pulse (+1 or -1), sharpened for t0,
// and z, the unsharpened pulses filtered by the sharpened h; returns the position index and
// writes the sign index.
int BuildPulseSetVectors(const PulseSet& set, const float sign[kCodePulses], const float* h,
                         int t0, float beta, float* c, float* z, int* signIndex);

}  // namespace kt46va

#pragma once

#include "encoder/excitation_error.h"
#include "encoder/gain_coefficients.h"

// Closed-loop (adaptive-codebook) pitch search of one subframe and the coding of its lag.
namespace kt46va {

// d[n] = sum over i = n..39 of x[i]*h[i-n].
void BackwardFilterTarget(const float* h, const float* x, float* d);

// 0.1 + sum of a[i]*b[i] over i = 0..length-1.
float PitchCorrelation(const float* a, const float* b, int length);

// Searches integer delays tmin..tmax, then the fractions around the best (not in
// subframe 1 above 84). excitation points at the subframe in the excitation buffer and
// receives the adaptive-codebook vector. Returns T0 and writes the fraction.
int ClosedLoopPitchSearch(float* excitation, const float* x, const float* h, int length, int tmin,
                          int tmax, int subframe, int* fraction);

// Lag index P1 (subframe 0, which also sets tmin/tmax for subframe 2) or P2.
int EncodePitchLag(int t0, int fraction, int* tmin, int* tmax, int pitchMin, int pitchMax,
                   int subframe);

// Unquantised pitch gain in 0..1.2 of target x against filtered vector y; fills
// entries 0 and 1 of coefficients.
float ComputePitchGain(const float* x, const float* y, GainCoefficients* coefficients, int length);

// --- The search of the higher encoder levels: every delay ranked by the error it leaves ---

// One delay that a lag index can code, as the decoder reads it, with its score: the
// reduction 2g<x,y> - g^2<y,y> of the weighted error at the gain g it would get.
struct PitchCandidate {
    int delay;
    int fraction;
    float score;
};

// Subframe 1: 7 delays with 3 fractions each; subframe 2: the 32 codes of P2.
constexpr int kMaxPitchCandidates = 32;

// The delays to try: in subframe 1 (subframe 0) every fraction that P1 codes for each delay
// of tmin..tmax, in subframe 2 every one of the 32 values of P2 around tmin, both in
// increasing order of delay. Returns their number.
int ListPitchCandidates(int tmin, int tmax, int subframe, PitchCandidate* candidates);

// The reduction of the error energy |x - g*y|^2 at g = <x,y>/<y,y> bounded to 0..gainLimit.
float PitchErrorReduction(const float* x, const float* y, float gainLimit);

// Builds each candidate's adaptive-codebook vector as the decoder does (from the past
// excitation before excitation[0]), filters it with the impulse response h, scores it and
// keeps the best `keep` (at most kMaxPitchCandidates), best first; on equal scores the
// earlier candidate of the list comes first. The gain is bounded to 1.2, or to the tamed
// limit for a delay that the excitation error tracker limits. Returns the number kept.
int RankPitchCandidates(const float* excitation, const float* x, const float* h, int tmin,
                        int tmax, int subframe, const ExcitationErrorHistory* errorHistory,
                        int keep, PitchCandidate* best);

}  // namespace kt46va

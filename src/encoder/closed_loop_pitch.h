#pragma once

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

}  // namespace kt46va

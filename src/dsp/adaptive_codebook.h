#pragma once

// The adaptive codebook: the past excitation read at a delay of 1/3-sample resolution.
namespace kt46va {

constexpr int kInterpolationFilterLength = 31;
extern const float InterpolationFilterB30[kInterpolationFilterLength];

// Overwrites excitation[0..length-1] with the past excitation interpolated at delay
// delay + fraction/3, fraction in {-1, 0, +1}. Reads back to excitation[-delay-10].
// Outputs are produced in order and may be read again by later outputs of the same
// call, which repeats the excitation periodically for delays shorter than length.
void AdaptiveCodebookVector(float* excitation, int delay, int fraction, int length);

// The same, one output after the other: the reference for the vector kernels.
void PlainAdaptiveCodebookVector(float* excitation, int delay, int fraction, int length);

}  // namespace kt46va

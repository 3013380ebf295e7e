#pragma once

#include "dsp/codec_constants.h"

// Conversion of the LP filter into ten LSPs (cosine domain) by a root search on a fixed
// grid, with the previous frame's LSPs as fallback.
namespace kt46va {

constexpr int kLspGridPoints = 51;
extern const float LspSearchGrid[kLspGridPoints];

// Value at x of the fifth-order Chebyshev series with coefficients f (f[0] = 1 implied).
float EvaluateChebyshev(float x, const float f[6], int order);

// LSPs q[0..9] of a[0..10]; q is the previous vector when fewer than ten roots are found.
void LpToLsp(const float a[kLpSize], const float previous[kLpOrder], float q[kLpOrder]);

}  // namespace kt46va

#pragma once

#include "dsp/codec_constants.h"

// Conversion of LSP vectors (cosine domain, decreasing) to LP filters, and the
// interpolation that gives the filters of a frame's two subframes.
namespace kt46va {

// The LP filters of the two subframes of one frame.
struct SubframeLpPair {
    float subframe[kSubframesPerFrame][kLpSize];
};

// The reset value of every stored LSP vector: cos(k*pi/11), k = 1..10, to four decimals.
extern const float InitialLsp[kLpOrder];

// First six coefficients of the product over k of (1 - 2 c_k z^-1 + z^-2) for the five
// LSPs lsp[0], lsp[2], ..., lsp[8] into even, and for lsp[1], lsp[3], ..., lsp[9] into odd.
void LspPolynomials(const float lsp[kLpOrder], float even[6], float odd[6]);

// LP coefficients a[0..10] of the LSP vector lsp[0..9].
void LspToLp(const float lsp[kLpOrder], float a[kLpSize]);

// Subframe 1 from the midpoint of previous and current LSPs, subframe 2 from the current.
void InterpolateLspToLp(const float previous[kLpOrder], const float current[kLpOrder],
                        SubframeLpPair* filters);

}  // namespace kt46va

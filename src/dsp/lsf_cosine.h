#ifndef KT46VA_DSP_LSF_COSINE_H
#define KT46VA_DSP_LSF_COSINE_H

#include "dsp/codec_constants.h"

namespace kt46va {

// (float)cos((double)x), bit for bit, for any float x. Angles from 2^-8 to 3.5 radians, where
// every LSF lies, take short polynomials in double whose error is far below the distance to
// the next float rounding point; any other angle, and the very rare result that lands too
// close to a rounding point to be sure of its side, is left to the math library.
float LsfCosine(float x);

// lsp[i] = LsfCosine(lsf[i]); lsf and lsp may be the same array.
void LsfCosines(const float lsf[kLpOrder], float lsp[kLpOrder]);

}  // namespace kt46va

#endif  // KT46VA_DSP_LSF_COSINE_H

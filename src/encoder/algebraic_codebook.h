#pragma once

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

}  // namespace kt46va

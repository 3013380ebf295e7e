#pragma once

#include <cstdint>

#include "dsp/codec_constants.h"
#include "dsp/lsp_codebook.h"

// The encoder's LSP quantizer: MA-predicted two-stage search over both predictor sets.
namespace kt46va {

// Quantises q[0..9] (cosine domain) into qHat[0..9]; parameters[0] = L0*128 + L1,
// parameters[1] = L2*32 + L3. The history advances by one frame. Returns the LsfWarning bits
// of the quantised vector.
uint32_t QuantizeLsp(LspPredictionHistory* history, const float q[kLpOrder],
                     float qHat[kLpOrder], int32_t parameters[2]);

// Weights of the LSF distance, larger where neighbours crowd together.
void LsfWeights(const float lsf[kLpOrder], float weights[kLpOrder]);

// The search in the LSF domain: gives the quantised LSFs and the two parameters, and returns
// the LsfWarning bits of the quantised LSFs.
uint32_t SearchLspCodebooks(const float lsf[kLpOrder], const float weights[kLpOrder],
                            LspPredictionHistory* history, float quantized[kLpOrder],
                            int32_t parameters[2]);

int PreselectFirstStage(const float target[kLpOrder]);
int SelectSecondStageLower(const float target[kLpOrder], const float firstStage[kLpOrder],
                           const float weights[kLpOrder]);
int SelectSecondStageUpper(const float target[kLpOrder], const float firstStage[kLpOrder],
                           const float weights[kLpOrder]);
float WeightedLsfDistance(const float weights[kLpOrder], const float candidate[kLpOrder],
                          const float target[kLpOrder], const float predictorSum[kLpOrder]);
int SelectMaPredictor(float distance0, float distance1);

}  // namespace kt46va

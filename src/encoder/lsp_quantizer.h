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

// --- The search of the best encoder level: candidates judged on what the decoder rebuilds ---

// One choice of the four LSP indices, with the weighted distance of the LSFs that the decoder
// will rebuild from it (rearranged, composed and stabilised) to the LSFs being quantised.
struct LspCandidate {
    int set;
    int first;
    int lower;
    int upper;
    float distance;
};

constexpr int kLspFirstStageCandidates = 8;  // per predictor set
constexpr int kMaxLspCandidates = 2 * kLspFirstStageCandidates;

// For each predictor set the 8 first-stage rows nearest the target, each with its best
// second-stage halves; keeps the `keep` candidates of least distance, nearest first (the
// earlier one of set 0, then set 1, by first-stage rank, on ties). The history is not changed.
int SearchLspCandidates(const LspPredictionHistory* history, const float q[kLpOrder], int keep,
                        LspCandidate* best);

// Commits a candidate as QuantizeLsp commits its choice: qHat, the two parameters, the history
// advanced; returns the LsfWarning bits of the rebuilt LSFs.
uint32_t CommitLspCandidate(LspPredictionHistory* history, const LspCandidate& candidate,
                            float qHat[kLpOrder], int32_t parameters[2]);

}  // namespace kt46va

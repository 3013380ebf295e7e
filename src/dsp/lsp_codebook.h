#pragma once

#include <cstdint>

#include "dsp/codec_constants.h"

// What the LSP quantizer and the LSP decoder share: the two-stage codebooks, the
// moving-average prediction across frames, rearrangement and the stability rule.
// LSF vectors are in radians, increasing.
namespace kt46va {

constexpr int kLspCodebook1Size = 128;
constexpr int kLspCodebook2Size = 32;
constexpr int kLspPredictorSets = 2;
constexpr int kLspPredictorOrder = 4;
constexpr int kLspHalf = 5;  // the second stage codes coefficients 0-4 and 5-9 separately

extern const float LspCodebook1[kLspCodebook1Size][kLpOrder];
extern const float LspCodebook2[kLspCodebook2Size][kLpOrder];
extern const float LspMaPredictor[kLspPredictorSets][kLspPredictorOrder][kLpOrder];
extern const float LspMaPredictorSum[kLspPredictorSets][kLpOrder];
extern const float LspMaPredictorSumInverse[kLspPredictorSets][kLpOrder];
extern const float LspHistoryReset[kLpOrder];

// The quantised residuals of the last four frames, residual[0] the newest.
struct LspPredictionHistory {
    float residual[kLspPredictorOrder][kLpOrder];
};

// Which neighbour pairs (v[j], v[j+1]) RearrangeLsf visits.
enum class LsfPairs { kLower, kUpper, kAll };

constexpr float kRearrangeGapFirst = 0.0012f;
constexpr float kRearrangeGapSecond = 0.0006f;

// Moves neighbours closer than gap apart, symmetrically, pair by pair in increasing order.
void RearrangeLsf(float v[kLpOrder], float gap, LsfPairs pairs);

// LSF vector of residual e under predictor set m with the given history.
void ComposeLsf(const float e[kLpOrder], int m, const LspPredictionHistory* history,
                float lsf[kLpOrder]);

// Residual that ComposeLsf would turn into lsf under set m with the given history.
void ExtractLsfResidual(const float lsf[kLpOrder], int m, const LspPredictionHistory* history,
                        float e[kLpOrder]);

// Shifts the history by one frame and stores e as the newest residual.
void UpdateLspHistory(LspPredictionHistory* history, const float e[kLpOrder]);

// Which bounds the stability rule applied to a vector: each is reported to the user as a
// warning line once the frame is coded (see the codec interface).
enum LsfWarning : uint32_t { kLsfWarningLow = 1, kLsfWarningHigh = 2 };

// Ordering pass, lower bound, minimum distance, upper bound; returns the LsfWarning bits of
// the bounds applied.
uint32_t StabilizeLsf(float lsf[kLpOrder]);

// Quantised, stabilised LSF vector of indices L1, L2, L3 under set m; pushes the
// rearranged residual into the history. Returns the warnings of the stability rule.
uint32_t ReconstructQuantizedLsf(int l1, int l2, int l3, int m, LspPredictionHistory* history,
                                 float lsf[kLpOrder]);

void ResetLspHistory(LspPredictionHistory* history);

}  // namespace kt46va

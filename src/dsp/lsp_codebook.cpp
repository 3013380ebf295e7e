#include "dsp/lsp_codebook.h"


namespace kt46va {

// Ten equally spaced frequencies, (i+1)*pi/11: the history of a silent past.
const float LspHistoryReset[kLpOrder] = {
    0.285599f, 0.571199f, 0.856798f, 1.142397f, 1.427997f,
    1.713596f, 1.999195f, 2.284795f, 2.570394f, 2.855993f,
};

namespace {

constexpr float kLsfLowerBound = 0.005f;
constexpr float kLsfUpperBound = 3.135f;
constexpr float kLsfMinimumDistance = 0.0392f;

}  // namespace

void RearrangeLsf(float v[kLpOrder], float gap, LsfPairs pairs) {
    int first = 0;
    int last = kLpOrder - 2;
    if (pairs == LsfPairs::kLower) last = kLspHalf - 2;
    if (pairs == LsfPairs::kUpper) first = kLspHalf - 1;
    for (int j = first; j <= last; ++j) {
        const float shift = (v[j] - v[j + 1] + gap) * 0.5f;
        if (shift > 0.0f) {
            v[j] = v[j] - shift;
            v[j + 1] = v[j + 1] + shift;
        }
    }
}

void ComposeLsf(const float e[kLpOrder], int m, const LspPredictionHistory* history,
                float lsf[kLpOrder]) {
    for (int i = 0; i < kLpOrder; ++i) {
        // Each partial sum is rounded to single precision; each step is formed wider.
        float x = e[i] * LspMaPredictorSum[m][i];
        for (int k = 0; k < kLspPredictorOrder; ++k) {
            x = (float)((double)x + (double)history->residual[k][i] * LspMaPredictor[m][k][i]);
        }
        lsf[i] = x;
    }
}

void ExtractLsfResidual(const float lsf[kLpOrder], int m, const LspPredictionHistory* history,
                        float e[kLpOrder]) {
    for (int i = 0; i < kLpOrder; ++i) {
        float x = lsf[i];
        for (int k = 0; k < kLspPredictorOrder; ++k) {
            x = (float)((double)x - (double)history->residual[k][i] * LspMaPredictor[m][k][i]);
        }
        e[i] = x * LspMaPredictorSumInverse[m][i];
    }
}

void UpdateLspHistory(LspPredictionHistory* history, const float e[kLpOrder]) {
    for (int k = kLspPredictorOrder - 1; k > 0; --k) {
        for (int i = 0; i < kLpOrder; ++i) history->residual[k][i] = history->residual[k - 1][i];
    }
    for (int i = 0; i < kLpOrder; ++i) history->residual[0][i] = e[i];
}

uint32_t StabilizeLsf(float lsf[kLpOrder]) {
    uint32_t warnings = 0;
    // A single bubble pass: enough for the small disorder that quantisation can cause.
    for (int j = 0; j < kLpOrder - 1; ++j) {
        if (lsf[j + 1] - lsf[j] < 0.0f) {
            const float swap = lsf[j + 1];
            lsf[j + 1] = lsf[j];
            lsf[j] = swap;
        }
    }
    if (lsf[0] < kLsfLowerBound) {
        lsf[0] = kLsfLowerBound;
        warnings |= kLsfWarningLow;
    }
    for (int j = 0; j < kLpOrder - 1; ++j) {
        if (lsf[j + 1] - lsf[j] < kLsfMinimumDistance) lsf[j + 1] = lsf[j] + kLsfMinimumDistance;
    }
    if (lsf[kLpOrder - 1] > kLsfUpperBound) {
        lsf[kLpOrder - 1] = kLsfUpperBound;
        warnings |= kLsfWarningHigh;
    }
    return warnings;
}

uint32_t ReconstructQuantizedLsf(int l1, int l2, int l3, int m, LspPredictionHistory* history,
                                 float lsf[kLpOrder]) {
    float e[kLpOrder];
    for (int i = 0; i < kLspHalf; ++i) e[i] = LspCodebook1[l1][i] + LspCodebook2[l2][i];
    for (int i = kLspHalf; i < kLpOrder; ++i) e[i] = LspCodebook1[l1][i] + LspCodebook2[l3][i];
    RearrangeLsf(e, kRearrangeGapFirst, LsfPairs::kAll);
    RearrangeLsf(e, kRearrangeGapSecond, LsfPairs::kAll);
    ComposeLsf(e, m, history, lsf);
    UpdateLspHistory(history, e);
    return StabilizeLsf(lsf);
}

void ResetLspHistory(LspPredictionHistory* history) {
    for (int k = 0; k < kLspPredictorOrder; ++k) {
        for (int i = 0; i < kLpOrder; ++i) history->residual[k][i] = LspHistoryReset[i];
    }
}

}  // namespace kt46va

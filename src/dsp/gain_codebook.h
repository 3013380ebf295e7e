#pragma once

// The two-stage gain codebooks, the moving-average prediction of the code gain and the
// decoder's gain decoding with its concealment of erased subframes.
namespace kt46va {

constexpr int kGainCodebookASize = 8;
constexpr int kGainCodebookBSize = 16;
constexpr int kGainPredictorOrder = 4;

// Each row: pitch-gain part, correction part.
extern const float GainCodebookA[kGainCodebookASize][2];
extern const float GainCodebookB[kGainCodebookBSize][2];
// Bit-stream value of each codebook row, and back.
extern const int GainMapA[kGainCodebookASize];
extern const int GainInverseMapA[kGainCodebookASize];
extern const int GainMapB[kGainCodebookBSize];
extern const int GainInverseMapB[kGainCodebookBSize];
extern const float GainMaPredictor[kGainPredictorOrder];

constexpr float kGainHistoryReset = -14.0f;

// Quantised code-gain energies (dB) of the last four subframes, energy[0] the newest.
struct GainPredictionHistory {
    float energy[kGainPredictorOrder];
};

void ResetGainHistory(GainPredictionHistory* history);

// Predicted code gain g_c' for the code vector code[0..length-1].
float PredictFixedCodebookGain(const GainPredictionHistory* history, const float* code, int length);

// Shifts the history and stores 20*log10(gamma) as the newest energy.
void UpdateGainHistory(GainPredictionHistory* history, float gamma);

// The same for gamma = GainCodebookA[rowA][1] + GainCodebookB[rowB][1], from a table.
extern const float GainCorrectionEnergy[kGainCodebookASize][kGainCodebookBSize];
void UpdateGainHistoryFromRows(GainPredictionHistory* history, int rowA, int rowB);

// Shifts the history and stores the attenuated mean of the old entries (floor -14 dB).
void UpdateGainHistoryForErasure(GainPredictionHistory* history);

// Decodes the 7-bit gain index of one subframe (or conceals an erased one) into the
// pitch and code gains, which hold the previous subframe's gains on entry.
void DecodeSubframeGains(GainPredictionHistory* history, int index, const float* code, int length,
                         int erased, float* pitchGain, float* codeGain);

}  // namespace kt46va

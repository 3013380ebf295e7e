#include "dsp/gain_codebook.h"

#include <cmath>

namespace kt46va {

const int GainMapA[kGainCodebookASize] = {5, 1, 4, 7, 3, 0, 6, 2};
const int GainInverseMapA[kGainCodebookASize] = {5, 1, 7, 4, 2, 0, 6, 3};
const int GainMapB[kGainCodebookBSize] = {4, 6, 0, 2, 12, 14, 8, 10, 15, 11, 9, 13, 7, 3, 1, 5};
const int GainInverseMapB[kGainCodebookBSize] = {2, 14, 3, 13, 0, 15, 1, 12,
                                                 6, 10, 7, 9,  4, 11, 5, 8};
const float GainMaPredictor[kGainPredictorOrder] = {0.68f, 0.58f, 0.34f, 0.19f};

namespace {

constexpr float kMeanCodeEnergy = 36.0f;     // dB
constexpr float kErasureAttenuation = 4.0f;  // dB per erased subframe
constexpr float kErasedPitchGainFactor = 0.9f;
constexpr float kErasedPitchGainLimit = 0.9f;
constexpr float kErasedCodeGainFactor = 0.98f;
constexpr float kDecibelToAmplitude = 0.05f;  // 10^(0.05 x) turns x dB into an amplitude

void PushGainEnergy(GainPredictionHistory* history, float energy) {
    for (int k = kGainPredictorOrder - 1; k > 0; --k) history->energy[k] = history->energy[k - 1];
    history->energy[0] = energy;
}

}  // namespace

void ResetGainHistory(GainPredictionHistory* history) {
    for (float& energy : history->energy) energy = kGainHistoryReset;
}

float PredictFixedCodebookGain(const GainPredictionHistory* history, const float* code,
                               int length) {
    double sum = 0.01f;
    for (int n = 0; n < length; ++n) sum += (double)code[n] * code[n];
    const float codeEnergy = (float)sum;
    // Only the energy difference is stored; the two energies and its scaling stay wider.
    const double meanRemoved = 10.0 * std::log10((double)codeEnergy / length);
    double predicted = kMeanCodeEnergy;
    for (int k = 0; k < kGainPredictorOrder; ++k) {
        predicted += (double)GainMaPredictor[k] * history->energy[k];
    }
    const float difference = (float)(predicted - meanRemoved);
    return (float)std::pow(10.0, (double)kDecibelToAmplitude * difference);
}

void UpdateGainHistory(GainPredictionHistory* history, float gamma) {
    PushGainEnergy(history, (float)(20.0 * std::log10((double)gamma)));
}

void UpdateGainHistoryForErasure(GainPredictionHistory* history) {
    // The attenuated mean is one stored value: summed and scaled wider, rounded once.
    float mean = (float)(0.25 * ((double)history->energy[0] + history->energy[1] +
                                 history->energy[2] + history->energy[3]) -
                         kErasureAttenuation);
    if (mean < kGainHistoryReset) mean = kGainHistoryReset;
    PushGainEnergy(history, mean);
}

void DecodeSubframeGains(GainPredictionHistory* history, int index, const float* code, int length,
                         int erased, float* pitchGain, float* codeGain) {
    if (erased) {
        float pitch = kErasedPitchGainFactor * *pitchGain;
        if (pitch > kErasedPitchGainLimit) pitch = kErasedPitchGainLimit;
        *pitchGain = pitch;
        *codeGain = kErasedCodeGainFactor * *codeGain;
        UpdateGainHistoryForErasure(history);
        return;
    }
    const int rowA = GainInverseMapA[index >> 4];
    const int rowB = GainInverseMapB[index & 15];
    *pitchGain = GainCodebookA[rowA][0] + GainCodebookB[rowB][0];
    const float predicted = PredictFixedCodebookGain(history, code, length);
    const float gamma = GainCodebookA[rowA][1] + GainCodebookB[rowB][1];
    *codeGain = gamma * predicted;
    UpdateGainHistory(history, gamma);
}

}  // namespace kt46va

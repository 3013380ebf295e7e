#include "dsp/gain_codebook.h"

#include <cmath>

namespace kt46va {

const int GainMapA[kGainCodebookASize] = {5, 1, 4, 7, 3, 0, 6, 2};
const int GainInverseMapA[kGainCodebookASize] = {5, 1, 7, 4, 2, 0, 6, 3};
const int GainMapB[kGainCodebookBSize] = {4, 6, 0, 2, 12, 14, 8, 10, 15, 11, 9, 13, 7, 3, 1, 5};
const int GainInverseMapB[kGainCodebookBSize] = {2, 14, 3, 13, 0, 15, 1, 12,
                                                 6, 10, 7, 9,  4, 11, 5, 8};
const float GainMaPredictor[kGainPredictorOrder] = {0.68f, 0.58f, 0.34f, 0.19f};

// The energies that UpdateGainHistory stores, (float)(20 * log10(gamma)) in double through
// the math library, for every correction factor gamma = GainCodebookA[a][1] +
// GainCodebookB[b][1] of the codebooks' rows: the inputs can be listed, so the values are
// listed (a test forms every one again) and a quantised gain needs no logarithm.
const float GainCorrectionEnergy[kGainCodebookASize][kGainCodebookBSize] = {
    {-7.33360052f, -14.652153f, -11.7864466f, -6.42084217f, -2.17489457f, -12.0700502f, -5.23704672f, -9.59835148f, -4.69165134f, -8.30950832f, -2.10236382f, 5.70142412f, -13.3872204f, -4.44783878f, -7.69636536f, -0.822265685f},
    {-5.33920145f, -10.5728455f, -8.67379665f, -4.60604525f, -1.01761794f, -8.87100697f, -3.63346267f, -7.08870602f, -3.17764282f, -6.10575581f, -0.954101861f, 6.18745804f, -9.76067638f, -2.9723742f, -5.62629652f, 0.177341253f},
    {-1.33135808f, -4.24892044f, -3.28011703f, -0.862029731f, 1.63077688f, -3.38554525f, -0.217769951f, -2.39251018f, 0.0924534053f, -1.80664396f, 1.67764497f, 7.44305897f, -3.84728408f, 0.233843967f, -1.51123059f, 2.52726507f},
    {-0.871358037f, -3.61188483f, -2.70815253f, -0.425627887f, 1.96033871f, -2.80682373f, 0.188151255f, -1.87448442f, 0.484449148f, -1.32148123f, 2.00546622f, 7.61340141f, -3.23804879f, 0.619648874f, -1.0418607f, 2.82505608f},
    {2.79157472f, 1.09445906f, 1.63151145f, 3.08650732f, 4.74930143f, 1.5717752f, 3.50092483f, 2.1468246f, 3.70435929f, 2.49897456f, 4.78205872f, 9.17889977f, 1.31386423f, 3.79790425f, 2.68011665f, 5.38497543f},
    {3.28277826f, 1.68810773f, 2.19068718f, 3.56175232f, 5.14359379f, 2.13468742f, 3.9545958f, 2.67474937f, 4.14779139f, 3.00652456f, 5.17490005f, 9.41781616f, 1.893188f, 4.23670435f, 3.1774857f, 5.75202179f},
    {6.2183547f, 5.1117115f, 5.45374632f, 6.4182353f, 7.58501577f, 5.41532326f, 6.70276022f, 5.78909397f, 6.84397936f, 6.02222872f, 7.6086607f, 10.9899845f, 5.25051689f, 6.90925503f, 6.14338923f, 8.04825401f},
    {11.0301447f, 10.4115305f, 10.5990143f, 11.1455688f, 11.8415585f, 10.5777864f, 11.3118048f, 10.7860651f, 11.3951521f, 10.9179802f, 11.8560505f, 14.0803614f, 10.4872141f, 11.4338646f, 10.9871435f, 12.1282549f},
};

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

void UpdateGainHistoryFromRows(GainPredictionHistory* history, int rowA, int rowB) {
    PushGainEnergy(history, GainCorrectionEnergy[rowA][rowB]);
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
    UpdateGainHistoryFromRows(history, rowA, rowB);
}

}  // namespace kt46va

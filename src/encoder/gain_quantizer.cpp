#include "encoder/gain_quantizer.h"

#include "dsp/codec_constants.h"

namespace kt46va {

namespace {

// The preselection maps the optimal gains onto the ordering axes of the two codebooks:
// GainCodebookA is ordered by its correction part, GainCodebookB by its pitch part.
constexpr float PreselectionMatrix[2][2] = {
    {31.134575f, 1.612322f},
    {0.481389f, 0.053056f},
};
constexpr float PreselectionScale = -0.032623f;
constexpr int kWindowA = 4;
constexpr int kWindowB = 8;
constexpr float PreselectionThresholdsA[kWindowA] = {0.659681f, 0.755274f, 1.207205f, 1.98774f};
constexpr float PreselectionThresholdsB[kWindowB] = {0.429912f, 0.494045f, 0.618737f, 0.650676f,
                                                     0.717949f, 0.77005f,  0.850628f, 0.932089f};

// Under taming the optimal pitch gain is bounded before the preselection, and codebook
// pitch gains from this limit up are not tried.
constexpr float kTamedOptimalPitchGain = 0.94f;
constexpr float kTamedPitchGainLimit = 0.9999f;

// Number of leading thresholds (scaled by the predicted gain) that q exceeds; the sense of
// the comparison follows the sign of the predicted gain.
int LeadingThresholds(const float* thresholds, int count, float predictedGain, float q) {
    int passed = 0;
    while (passed < count) {
        double bound = (double)thresholds[passed] * predictedGain;
        bool beyond = predictedGain > 0.0f ? bound < q : bound > q;
        if (!beyond) {
            break;
        }
        ++passed;
    }
    return passed;
}

double Dot(const float* a, const float* b, double start) {
    double sum = start;
    for (int n = 0; n < kSubframeLength; ++n) {
        sum += (double)a[n] * b[n];
    }
    return sum;
}

}  // namespace

void ComputeGainCorrelations(const float* x, const float* y, const float* z,
                             GainCoefficients* coefficients) {
    float zz = (float)Dot(z, z, 0.01f);
    float xz = (float)Dot(x, z, 0.01f);
    float yz = (float)Dot(y, z, 0.01f);
    coefficients->k[2] = zz;
    coefficients->k[3] = -2.0f * xz;
    coefficients->k[4] = 2.0f * yz;
}

void PreselectGainCandidates(const float optimalGains[2], int* startA, int* startB,
                             float predictedGain) {
    const double k00 = PreselectionMatrix[0][0];
    const double k01 = PreselectionMatrix[0][1];
    const double k10 = PreselectionMatrix[1][0];
    const double k11 = PreselectionMatrix[1][1];
    const double pitch = optimalGains[0];
    const double code = optimalGains[1];
    float qA =
        (float)((k10 * (k00 * pitch - k01) * predictedGain - k00 * code) * PreselectionScale);
    float qB = (float)((code - (k00 * pitch + k11) * predictedGain) * PreselectionScale);
    *startA = LeadingThresholds(PreselectionThresholdsA, kWindowA, predictedGain, qA);
    *startB = LeadingThresholds(PreselectionThresholdsB, kWindowB, predictedGain, qB);
}

namespace {

// The search of both QuantizeGains and SearchGainPairs: the pair of least error among the
// pairs tried, its rows in *rowA and *rowB. The history is only read.
GainChoice SearchPairs(const GainPredictionHistory* history, const float* code, int length,
                       const GainCoefficients* coefficients, int taming, GainPairs pairs,
                       int* rowA, int* rowB) {
    const double k0 = coefficients->k[0];
    const double k1 = coefficients->k[1];
    const double k2 = coefficients->k[2];
    const double k3 = coefficients->k[3];
    const double k4 = coefficients->k[4];
    const float predictedGain = PredictFixedCodebookGain(history, code, length);
    int firstA = 0;
    int firstB = 0;
    int rowsA = kGainCodebookASize;
    int rowsB = kGainCodebookBSize;
    if (pairs == GainPairs::kPreselected) {
        // The gains that minimise the error over all real values.
        float den = (float)(4.0 * k0 * k2 - k4 * k4);
        float t = (float)(-1.0 / den);
        float optimalGains[2];
        optimalGains[0] = (float)((2.0 * k1 * k2 - k3 * k4) * t);
        optimalGains[1] = (float)((2.0 * k0 * k3 - k1 * k4) * t);
        if (taming == 1 && optimalGains[0] > kTamedOptimalPitchGain) {
            optimalGains[0] = kTamedOptimalPitchGain;
        }
        PreselectGainCandidates(optimalGains, &firstA, &firstB, predictedGain);
        rowsA = kWindowA;
        rowsB = kWindowB;
    }
    float errorBest = 1e38f;
    int bestA = firstA;
    int bestB = firstB;
    for (int a = firstA; a < firstA + rowsA; ++a) {
        for (int b = firstB; b < firstB + rowsB; ++b) {
            float gp = GainCodebookA[a][0] + GainCodebookB[b][0];
            if (taming == 1 && gp >= kTamedPitchGainLimit) {
                continue;
            }
            float gc = (float)(predictedGain * ((double)GainCodebookA[a][1] + GainCodebookB[b][1]));
            float error = (float)(gp * (k0 * gp + k1) + gc * (k2 * gc + k4 * gp + k3));
            if (error < errorBest) {
                errorBest = error;
                bestA = a;
                bestB = b;
            }
        }
    }
    GainChoice choice;
    // The correction factor is rounded on its own here: it is what enters the history.
    choice.gamma = GainCodebookA[bestA][1] + GainCodebookB[bestB][1];
    choice.pitchGain = GainCodebookA[bestA][0] + GainCodebookB[bestB][0];
    choice.codeGain = predictedGain * choice.gamma;
    choice.error = errorBest;
    choice.index = 16 * GainMapA[bestA] + GainMapB[bestB];
    *rowA = bestA;
    *rowB = bestB;
    return choice;
}

}  // namespace

int QuantizeGains(GainPredictionHistory* history, const float* code,
                  const GainCoefficients* coefficients, int length, float* pitchGain,
                  float* codeGain, int taming) {
    int rowA;
    int rowB;
    const GainChoice choice = SearchPairs(history, code, length, coefficients, taming,
                                          GainPairs::kPreselected, &rowA, &rowB);
    *pitchGain = choice.pitchGain;
    *codeGain = choice.codeGain;
    UpdateGainHistoryFromRows(history, rowA, rowB);
    return choice.index;
}

GainChoice SearchGainPairs(const GainPredictionHistory* history, const float* code,
                           const GainCoefficients* coefficients, int taming, GainPairs pairs) {
    int rowA;
    int rowB;
    return SearchPairs(history, code, kSubframeLength, coefficients, taming, pairs, &rowA, &rowB);
}

}  // namespace kt46va

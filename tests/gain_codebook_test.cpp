#include "dsp/gain_codebook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/codec_constants.h"

namespace kt46va {
namespace {

GainPredictionHistory HistoryOf(float u0, float u1, float u2, float u3) {
    return GainPredictionHistory{{u0, u1, u2, u3}};
}

GainPredictionHistory ResetHistory() {
    GainPredictionHistory history = HistoryOf(1.0f, 2.0f, 3.0f, 4.0f);
    ResetGainHistory(&history);
    return history;
}

// A code vector of four pulses of the given amplitude, as the algebraic codebook makes.
std::vector<float> FourPulses(float amplitude) {
    std::vector<float> code(kSubframeLength, 0.0f);
    for (int position : {0, 11, 22, 33}) code[position] = amplitude;
    return code;
}

// ---------------------------------------------------------------------------------------
// Tables

TEST(GainTables, QuotedRows) {
    struct Row {
        const float* actual;
        float pitch;
        float correction;
    };
    const Row rows[] = {
        {GainCodebookA[0], 0.00001f, 0.185084f},  {GainCodebookA[1], 0.094719f, 0.296035f},
        {GainCodebookA[5], 0.197901f, 1.214512f}, {GainCodebookA[7], 0.163457f, 3.315700f},
        {GainCodebookB[0], 0.050466f, 0.244769f}, {GainCodebookB[1], 0.121711f, 0.00001f},
        {GainCodebookB[2], 0.313871f, 0.072357f}, {GainCodebookB[15], 1.158039f, 0.724592f},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.actual[0], row.pitch);
        EXPECT_EQ(row.actual[1], row.correction);
    }
    const float predictor[kGainPredictorOrder] = {0.68f, 0.58f, 0.34f, 0.19f};
    for (int k = 0; k < kGainPredictorOrder; ++k) EXPECT_EQ(GainMaPredictor[k], predictor[k]);
}

TEST(GainTables, MapsHoldTheirValuesAndInvertEachOther) {
    struct Map {
        const int* forward;
        const int* inverse;
        std::vector<int> expectedForward;
        std::vector<int> expectedInverse;
    };
    const Map maps[] = {
        {GainMapA, GainInverseMapA, {5, 1, 4, 7, 3, 0, 6, 2}, {5, 1, 7, 4, 2, 0, 6, 3}},
        {GainMapB,
         GainInverseMapB,
         {4, 6, 0, 2, 12, 14, 8, 10, 15, 11, 9, 13, 7, 3, 1, 5},
         {2, 14, 3, 13, 0, 15, 1, 12, 6, 10, 7, 9, 4, 11, 5, 8}},
    };
    for (const Map& map : maps) {
        const int size = (int)map.expectedForward.size();
        SCOPED_TRACE(testing::Message() << "map of " << size);
        for (int i = 0; i < size; ++i) {
            EXPECT_EQ(map.forward[i], map.expectedForward[i]) << i;
            EXPECT_EQ(map.inverse[i], map.expectedInverse[i]) << i;
            EXPECT_EQ(map.inverse[map.forward[i]], i) << i;
            EXPECT_EQ(map.forward[map.inverse[i]], i) << i;
        }
    }
}

TEST(GainTables, EveryCorrectionFactorLiesInItsRange) {
    float smallest = 1e38f;
    float largest = -1e38f;
    for (int a = 0; a < kGainCodebookASize; ++a) {
        for (int b = 0; b < kGainCodebookBSize; ++b) {
            const float gamma = GainCodebookA[a][1] + GainCodebookB[b][1];
            EXPECT_GE(gamma, 0.185094f) << "rows " << a << ", " << b;
            EXPECT_LE(gamma, 5.058457f) << "rows " << a << ", " << b;
            smallest = std::fmin(smallest, gamma);
            largest = std::fmax(largest, gamma);
        }
    }
    // Both ends are reached: A0 + B1 and A7 + B11.
    EXPECT_FLOAT_EQ(smallest, 0.185094f);
    EXPECT_FLOAT_EQ(largest, 5.058457f);
}

TEST(GainTables, EveryCorrectionEnergyIsTheLogarithmOfItsFactor) {
    for (int a = 0; a < kGainCodebookASize; ++a) {
        for (int b = 0; b < kGainCodebookBSize; ++b) {
            const float gamma = GainCodebookA[a][1] + GainCodebookB[b][1];
            const float energy = (float)(20.0 * std::log10((double)gamma));
            EXPECT_EQ(std::memcmp(&GainCorrectionEnergy[a][b], &energy, sizeof energy), 0)
                << "rows " << a << ", " << b << ": " << GainCorrectionEnergy[a][b] << ", not "
                << energy;
            GainPredictionHistory fromFactor = {{1.0f, 2.0f, 3.0f, 4.0f}};
            GainPredictionHistory fromRows = fromFactor;
            UpdateGainHistory(&fromFactor, gamma);
            UpdateGainHistoryFromRows(&fromRows, a, b);
            EXPECT_EQ(std::memcmp(&fromFactor, &fromRows, sizeof fromRows), 0);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Prediction and history

// 10^(0.05 (36 + 0.68 U0 + 0.58 U1 + 0.34 U2 + 0.19 U3 - 10 log10(E_c / 40))), in double.
double ExpectedPrediction(const GainPredictionHistory& h, const std::vector<float>& code) {
    double energy = 0.01;
    for (float c : code) energy += (double)c * c;
    const double mean = 10.0 * std::log10(energy / kSubframeLength);
    const double predicted =
        36.0 + 0.68 * h.energy[0] + 0.58 * h.energy[1] + 0.34 * h.energy[2] + 0.19 * h.energy[3];
    return std::pow(10.0, 0.05 * (predicted - mean));
}

TEST(PredictFixedCodebookGain, FromResetHistoryWithFourUnitPulses) {
    // E_c = 4.01, E = -9.98916 dB, predicted 36 - 14 * 1.79 = 10.94 dB.
    const GainPredictionHistory history = ResetHistory();
    const std::vector<float> code = FourPulses(1.0f);
    EXPECT_NEAR(PredictFixedCodebookGain(&history, code.data(), kSubframeLength), 11.129f, 1e-3f);
}

TEST(PredictFixedCodebookGain, WeighsEachPastEnergyByItsCoefficient) {
    struct Case {
        GainPredictionHistory history;
        float amplitude;
    };
    const Case cases[] = {
        {HistoryOf(0, 0, 0, 0), 1.0f},    {HistoryOf(10, 0, 0, 0), 1.0f},
        {HistoryOf(0, 10, 0, 0), 1.0f},   {HistoryOf(0, 0, 10, 0), 1.0f},
        {HistoryOf(0, 0, 0, 10), 1.0f},   {HistoryOf(-14, -14, -14, -14), 2.0f},
        {HistoryOf(3, -5, 8, -1), 0.25f},
    };
    for (const Case& t : cases) {
        const GainPredictionHistory& h = t.history;
        SCOPED_TRACE(testing::Message()
                     << "history " << h.energy[0] << " " << h.energy[1] << " " << h.energy[2] << " "
                     << h.energy[3] << ", pulses of " << t.amplitude);
        const std::vector<float> code = FourPulses(t.amplitude);
        const double expected = ExpectedPrediction(h, code);
        EXPECT_NEAR(PredictFixedCodebookGain(&h, code.data(), kSubframeLength), expected,
                    2e-6 * expected);
    }
}

TEST(UpdateGainHistory, ShiftsAndStoresEnergyInDecibels) {
    struct Case {
        float gamma;
        float decibels;
    };
    const Case cases[] = {{1.0f, 0.0f}, {10.0f, 20.0f}, {0.5f, -6.0206f}, {1.286869f, 2.19064f}};
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "gamma " << t.gamma);
        GainPredictionHistory h = HistoryOf(1.0f, 2.0f, 3.0f, 4.0f);
        UpdateGainHistory(&h, t.gamma);
        EXPECT_NEAR(h.energy[0], t.decibels, 1e-4f);
        EXPECT_EQ(h.energy[1], 1.0f);
        EXPECT_EQ(h.energy[2], 2.0f);
        EXPECT_EQ(h.energy[3], 3.0f);
    }
}

TEST(UpdateGainHistoryForErasure, InsertsAttenuatedMeanWithFloor) {
    struct Case {
        GainPredictionHistory history;
        float inserted;
    };
    const Case cases[] = {
        {ResetHistory(), -14.0f},  // mean -14, minus 4 is -18: raised to the floor
        {HistoryOf(0, 0, 0, 0), -4.0f},
        {HistoryOf(10, 2, -6, 6), -1.0f},
        {HistoryOf(-9, -9, -9, -9), -13.0f},
        {HistoryOf(-10, -10, -10, -10), -14.0f},  // exactly at the floor
        {HistoryOf(-12, -12, -12, -12), -14.0f},
    };
    for (const Case& t : cases) {
        const GainPredictionHistory before = t.history;
        SCOPED_TRACE(testing::Message() << "newest " << before.energy[0]);
        GainPredictionHistory h = before;
        UpdateGainHistoryForErasure(&h);
        EXPECT_FLOAT_EQ(h.energy[0], t.inserted);
        for (int k = 1; k < kGainPredictorOrder; ++k) EXPECT_EQ(h.energy[k], before.energy[k - 1]);
    }
}

// ---------------------------------------------------------------------------------------
// DecodeSubframeGains

TEST(DecodeSubframeGains, GoodSubframesReadBothCodebooks) {
    // index = 16 * GainMapA[row A] + GainMapB[row B]; g_p and gamma are the row sums.
    struct Case {
        int index;
        float pitchGain;
        float gamma;
    };
    const Case cases[] = {
        {0, 0.511772f, 1.286869f},    // A5 + B2
        {37, 1.321496f, 4.040292f},   // A7 + B15
        {86, 0.121721f, 0.185094f},   // A0 + B1
        {127, 0.812873f, 1.057359f},  // A3 + B8
    };
    const std::vector<float> code = FourPulses(1.0f);
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "index " << t.index);
        GainPredictionHistory history = ResetHistory();
        const float predicted = PredictFixedCodebookGain(&history, code.data(), kSubframeLength);
        float pitchGain = 0.3f;
        float codeGain = 2.0f;
        DecodeSubframeGains(&history, t.index, code.data(), kSubframeLength, 0, &pitchGain,
                            &codeGain);
        EXPECT_NEAR(pitchGain, t.pitchGain, 1e-6f);
        EXPECT_NEAR(codeGain, t.gamma * predicted, 2e-6f * codeGain);
        EXPECT_NEAR(history.energy[0], 20.0 * std::log10((double)t.gamma), 1e-5);
        for (int k = 1; k < kGainPredictorOrder; ++k) EXPECT_EQ(history.energy[k], -14.0f);
    }
}

TEST(DecodeSubframeGains, PredictionUsesHistoryBeforeThisSubframe) {
    const std::vector<float> code = FourPulses(1.0f);
    GainPredictionHistory history = ResetHistory();
    float pitchGain = 0.0f;
    float codeGain = 0.0f;
    DecodeSubframeGains(&history, 0, code.data(), kSubframeLength, 0, &pitchGain, &codeGain);
    EXPECT_NEAR(codeGain, 1.286869f * 11.129f, 2e-3f);

    const GainPredictionHistory afterFirst = history;
    const float predicted = PredictFixedCodebookGain(&afterFirst, code.data(), kSubframeLength);
    DecodeSubframeGains(&history, 37, code.data(), kSubframeLength, 0, &pitchGain, &codeGain);
    EXPECT_FLOAT_EQ(codeGain, 4.040292f * predicted);
}

TEST(DecodeSubframeGains, ErasedSubframeAttenuatesPitchGainWithCap) {
    struct Case {
        float previous;
        float expected;
    };
    const Case cases[] = {{1.2f, 0.9f}, {0.5f, 0.45f}, {1.0f, 0.9f}, {0.95f, 0.855f}, {0, 0}};
    // The index and the code vector of an erased subframe are not used.
    const std::vector<float> code(kSubframeLength, std::numeric_limits<float>::quiet_NaN());
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "previous pitch gain " << t.previous);
        GainPredictionHistory history = ResetHistory();
        float pitchGain = t.previous;
        float codeGain = 3.0f;
        DecodeSubframeGains(&history, 37, code.data(), kSubframeLength, 1, &pitchGain, &codeGain);
        EXPECT_FLOAT_EQ(pitchGain, t.expected);
        EXPECT_FLOAT_EQ(codeGain, 0.98f * 3.0f);
        for (int k = 0; k < kGainPredictorOrder; ++k) EXPECT_EQ(history.energy[k], -14.0f) << k;
    }
}

TEST(DecodeSubframeGains, ThreeErasuresAfterGoodSubframe) {
    const std::vector<float> code = FourPulses(1.0f);
    const std::vector<float> lost(kSubframeLength, std::numeric_limits<float>::quiet_NaN());
    GainPredictionHistory history = ResetHistory();
    float pitchGain = 0.0f;
    float codeGain = 0.0f;
    DecodeSubframeGains(&history, 0, code.data(), kSubframeLength, 0, &pitchGain, &codeGain);
    const float lastPitchGain = pitchGain;
    const float lastCodeGain = codeGain;

    GainPredictionHistory expectedHistory = history;
    for (int erased = 0; erased < 3; ++erased) {
        DecodeSubframeGains(&history, 0, lost.data(), kSubframeLength, 1, &pitchGain, &codeGain);
        UpdateGainHistoryForErasure(&expectedHistory);
    }
    EXPECT_FLOAT_EQ(codeGain, lastCodeGain * 0.98f * 0.98f * 0.98f);
    EXPECT_FLOAT_EQ(pitchGain, lastPitchGain * 0.9f * 0.9f * 0.9f);
    for (int k = 0; k < kGainPredictorOrder; ++k) {
        EXPECT_EQ(history.energy[k], expectedHistory.energy[k]) << k;
    }
    // The good subframe's energy has moved three places back; above it the erasures put
    // means that sink towards the floor.
    EXPECT_NEAR(history.energy[3], 20.0 * std::log10(1.286869), 1e-5);
    EXPECT_LT(history.energy[0], history.energy[3]);
    EXPECT_GE(history.energy[0], -14.0f);
}

}  // namespace
}  // namespace kt46va

#include "encoder/gain_quantizer.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "dsp/codec_constants.h"
#include "encoder/closed_loop_pitch.h"

namespace kt46va {
namespace {

constexpr int kN = kSubframeLength;

// Four unit pulses: code energy 4.01, which from the reset history predicts g'c = 11.129.
struct FourPulses {
    float c[kN] = {1.0f, 1.0f, 1.0f, 1.0f};
};

// A history whose prediction for FourPulses is g'c = 1: every entry at the energy that makes
// the predicted energy equal the code energy.
const GainPredictionHistory kUnitPrediction = [] {
    double codeEnergy = 10.0 * std::log10(4.01 / kN);
    GainPredictionHistory history;
    for (float& energy : history.energy) energy = (float)((codeEnergy - 36.0) / 1.79);
    return history;
}();

GainPredictionHistory ResetHistory() {
    GainPredictionHistory history;
    ResetGainHistory(&history);
    return history;
}

// y.y = 100, x.y = 100, z.z = 4, x.z = 8, y.z = 0.
const GainCoefficients kExample = {{100.01f, -199.99f, 4.01f, -16.02f, 0.02f}};

TEST(ComputeGainCorrelations, AddsTheGuardBeforeScaling) {
    float x[kN] = {10.0f, 2.0f, 2.0f, 2.0f, 2.0f};
    float y[kN] = {10.0f};
    float z[kN] = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    GainCoefficients g;
    ComputePitchGain(x, y, &g, kN);
    ComputeGainCorrelations(x, y, z, &g);
    EXPECT_EQ(g.k[2], 4.01f);
    EXPECT_EQ(g.k[3], -2.0f * 8.01f);
    EXPECT_EQ(g.k[4], 2.0f * 0.01f);
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(g.k[i], kExample.k[i]) << "entry " << i;
}

struct QuantizeCase {
    const char* name;
    GainPredictionHistory history;
    int taming;
    int index;
    float pitchGain;
    float codeGain;  // 0: not checked
};

TEST(QuantizeGains, ChoosesTheIndexOfTheExampleSubframes) {
    const QuantizeCase cases[] = {
        {"g'c 1, no taming (rows A6, B13)", kUnitPrediction, 0, 99, 1.005231f, 2.215454f},
        {"g'c 1, flag 2 does not restrict", kUnitPrediction, 2, 99, 1.005231f, 2.215454f},
        {"g'c 1, taming (rows A6, B12)", kUnitPrediction, 1, 103, 0.963800f, 1.830315f},
        {"g'c 11.129, no taming (rows A0, B12)", ResetHistory(), 0, 87, 0.942038f, 0.0f},
        {"g'c 11.129, taming", ResetHistory(), 1, 87, 0.942038f, 0.0f},
    };
    for (const QuantizeCase& c : cases) {
        GainPredictionHistory history = c.history;
        FourPulses code;
        float pitchGain = -1.0f;
        float codeGain = -1.0f;
        EXPECT_EQ(QuantizeGains(&history, code.c, &kExample, kN, &pitchGain, &codeGain, c.taming),
                  c.index)
            << c.name;
        EXPECT_NEAR(pitchGain, c.pitchGain, 1e-6) << c.name;
        if (c.codeGain != 0.0f) {
            EXPECT_NEAR(codeGain, c.codeGain, 1e-4) << c.name;
        }
    }
}

struct WindowCase {
    const char* name;
    GainCoefficients coefficients;
    int taming;
    int index;
};

// With g'c = 1: cases whose preselected windows, and so their indices, depend on the bound
// of the optimal pitch gain and on both optimal gains entering the window positions.
TEST(QuantizeGains, PreselectedWindowsDecideTheIndex) {
    const WindowCase cases[] = {
        {"optimal pitch gain 0.95 bounded to 0.94 under taming",
         {{1, -1.9f, 1, -14.94f, 0}},
         1,
         44},
        {"optimal pitch gain 0.95 without taming", {{1, -1.9f, 1, -14.94f, 0}}, 0, 45},
        {"optimal pitch gain exactly 0.94 under taming", {{1, -1.88f, 1, -14.94f, 0}}, 1, 44},
        {"y and z strongly correlated, taming", {{3648, -6556, 36.41f, -54.41f, -536.5f}}, 1, 47},
        {"code gain dominant, taming", {{5.681f, -12.55f, 47.6f, -258.3f, -27.06f}}, 1, 109},
        {"large energies, no taming", {{8505, -19630, 414.2f, -958.4f, -1424}}, 0, 37},
    };
    FourPulses code;
    ASSERT_NEAR(PredictFixedCodebookGain(&kUnitPrediction, code.c, kN), 1.0f, 1e-5);
    for (const WindowCase& c : cases) {
        GainPredictionHistory history = kUnitPrediction;
        float pitchGain;
        float codeGain;
        EXPECT_EQ(
            QuantizeGains(&history, code.c, &c.coefficients, kN, &pitchGain, &codeGain, c.taming),
            c.index)
            << c.name;
    }
}

TEST(QuantizeGains, ReturnsTheGainsOfItsIndexAndAdvancesTheHistory) {
    // Random subframes: the returned gains are those the decoder finds from the index, the
    // history gains 20 log10 of the chosen correction factor, and under taming the pitch
    // gain stays below 0.9999.
    std::mt19937 generator(99);
    auto uniform = [&generator]() { return (float)(generator() / 4294967296.0 * 2.0 - 1.0); };
    for (int trial = 0; trial < 300; ++trial) {
        float x[kN];
        float y[kN];
        float z[kN];
        float code[kN] = {};
        for (int n = 0; n < kN; ++n) {
            x[n] = 1000.0f * uniform();
            y[n] = 1000.0f * uniform() + x[n] * (uniform() + 1.0f);
            z[n] = 100.0f * uniform();
        }
        for (int k = 0; k < 4; ++k) code[(int)(20.0f * (uniform() + 1.0f)) % kN] += 1.0f;
        GainCoefficients g;
        ComputePitchGain(x, y, &g, kN);
        ComputeGainCorrelations(x, y, z, &g);
        GainPredictionHistory history;
        for (float& energy : history.energy) energy = 20.0f * uniform();
        const GainPredictionHistory before = history;
        const int taming = trial % 2;

        float pitchGain;
        float codeGain;
        int index = QuantizeGains(&history, code, &g, kN, &pitchGain, &codeGain, taming);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 128);

        float decodedPitch = 0.0f;
        float decodedCode = 0.0f;
        GainPredictionHistory decoderHistory = before;
        DecodeSubframeGains(&decoderHistory, index, code, kN, 0, &decodedPitch, &decodedCode);
        EXPECT_EQ(pitchGain, decodedPitch) << "trial " << trial;
        EXPECT_EQ(codeGain, decodedCode) << "trial " << trial;
        for (int k = 0; k < kGainPredictorOrder; ++k) {
            EXPECT_EQ(history.energy[k], decoderHistory.energy[k]) << "trial " << trial;
        }
        if (taming == 1) {
            EXPECT_LT(pitchGain, 0.9999f) << "trial " << trial;
        }
    }
}

TEST(QuantizeGains, EqualErrorsKeepTheFirstPairEvenForDegenerateCoefficients) {
    // All-zero terms: the optimal gains are 0/0 and every pair has error 0. The first row of
    // each window, here rows A0 and B0, must win.
    const GainCoefficients zero = {};
    for (int taming : {0, 1}) {
        GainPredictionHistory history = ResetHistory();
        FourPulses code;
        float pitchGain;
        float codeGain;
        EXPECT_EQ(QuantizeGains(&history, code.c, &zero, kN, &pitchGain, &codeGain, taming),
                  16 * GainMapA[0] + GainMapB[0]);
        EXPECT_EQ(pitchGain, GainCodebookA[0][0] + GainCodebookB[0][0]);
    }
}

struct PreselectCase {
    const char* name;
    float pitch;
    float code;
    float predicted;
    int startA;
    int startB;
};

TEST(PreselectGainCandidates, CountsTheThresholdsBelowTheProjectedGains) {
    const PreselectCase cases[] = {
        {"qA above all four", 0.0f, 1000.0f, 1.0f, 4, 0},
        {"qB above all eight", 1000.0f, 0.0f, 1.0f, 0, 8},
        {"qA just above the second", 0.0f, 0.743f, 1.0f, 2, 0},
        {"qB between the fourth and fifth", 0.0f, -21.4f, 1.0f, 0, 4},
        {"both below the first", 0.0f, 0.0f, 1.0f, 0, 0},
        {"g'c zero compares the other way", 0.0f, -1000.0f, 0.0f, 4, 0},
        {"negative g'c compares the other way (A)", 0.0f, -1000.0f, -1.0f, 4, 0},
        {"negative g'c compares the other way (B)", 1000.0f, 0.0f, -1.0f, 0, 8},
    };
    for (const PreselectCase& c : cases) {
        const float optimal[2] = {c.pitch, c.code};
        int startA = -1;
        int startB = -1;
        PreselectGainCandidates(optimal, &startA, &startB, c.predicted);
        EXPECT_EQ(startA, c.startA) << c.name;
        EXPECT_EQ(startB, c.startB) << c.name;
    }
}

}  // namespace
}  // namespace kt46va

#include "encoder/lsp_quantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/lsp_to_lp.h"
#include "encoder/encoder_frame.h"
#include "encoder/input_high_pass.h"
#include "encoder/lp_analysis.h"
#include "encoder/lp_to_lsp.h"
#include "test_support.h"

namespace kt46va {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(LsfWeights, EquallySpacedFrequencies) {
    float lsf[kLpOrder];
    for (int i = 0; i < kLpOrder; ++i) lsf[i] = (float)((i + 1) * kPi / 11);
    float w[kLpOrder];
    LsfWeights(lsf, w);
    const float expected[kLpOrder] = {4.0743f, 2.8387f, 2.8387f, 2.8387f, 3.4064f,
                                      3.4064f, 2.8387f, 2.8387f, 2.8387f, 5.6258f};
    for (int i = 0; i < kLpOrder; ++i) EXPECT_NEAR(w[i], expected[i], 5e-5f) << "weight " << i;
}

TEST(LsfWeights, WideNeighboursWeighOneAndCrowdedOnesMore) {
    // Neighbours more than 1 rad apart give weight 1 (1.2 in the middle); ten LSFs 0.01
    // apart give 10 * 0.98^2 + 1. The outer neighbours are 0.04*pi and 0.92*pi.
    const float wide[kLpOrder] = {0.05f, 0.2f, 1.3f, 1.4f, 2.5f, 2.6f, 2.7f, 2.8f, 2.9f, 3.0f};
    float w[kLpOrder];
    LsfWeights(wide, w);
    EXPECT_NEAR(w[0], 10.0f * 0.9256638f * 0.9256638f + 1.0f, 1e-5f);
    EXPECT_EQ(w[1], 1.0f);
    EXPECT_EQ(w[2], 1.0f);
    EXPECT_EQ(w[3], 1.0f);
    EXPECT_EQ(w[4], 1.2f);
    EXPECT_NEAR(w[5], 1.2f * (10.0f * 0.8f * 0.8f + 1.0f), 1e-5f);
    EXPECT_NEAR(w[9], 10.0f * 1.0097348f * 1.0097348f + 1.0f, 1e-5f);

    float crowded[kLpOrder];
    for (int i = 0; i < kLpOrder; ++i) crowded[i] = 1.0f + 0.01f * i;
    LsfWeights(crowded, w);
    EXPECT_NEAR(w[0], 10.0f * 0.1156638f * 0.1156638f + 1.0f, 1e-5f);
    for (int i = 1; i < kLpOrder - 1; ++i) {
        const float emphasis = (i == 4 || i == 5) ? 1.2f : 1.0f;
        EXPECT_NEAR(w[i], emphasis * (10.0f * 0.98f * 0.98f + 1.0f), 1e-4f) << "weight " << i;
    }
    EXPECT_EQ(w[9], 1.0f);  // 0.92*pi - 1 lies beyond ω[8] = 1.08
}

TEST(PreselectFirstStage, FindsTheNearestRow) {
    for (int row : {0, 1, 77, 127}) {
        float target[kLpOrder];
        for (int j = 0; j < kLpOrder; ++j) target[j] = LspCodebook1[row][j] + 0.001f;
        EXPECT_EQ(PreselectFirstStage(target), row);
    }
}

// A distance that is not below the starting distance (here not a number) is never taken, so
// with none taken the first row is the answer, as in a scan of the rows in order.
TEST(PreselectFirstStage, TakesNoDistanceThatIsNotANumber) {
    const float ones[kLpOrder] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const float zero[kLpOrder] = {};
    float target[kLpOrder];
    for (int j = 0; j < kLpOrder; ++j) target[j] = std::nanf("");
    EXPECT_EQ(PreselectFirstStage(target), 0);
    EXPECT_EQ(SelectSecondStageLower(target, zero, ones), 0);
    EXPECT_EQ(SelectSecondStageUpper(target, zero, ones), 0);
}

TEST(SelectSecondStage, FindsTheNearestHalf) {
    const float ones[kLpOrder] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int row : {0, 13, 31}) {
        // The first stage row is subtracted from the target before the comparison.
        float first[kLpOrder];
        float target[kLpOrder];
        for (int j = 0; j < kLpOrder; ++j) {
            first[j] = 0.1f * j;
            target[j] = first[j] + LspCodebook2[row][j];
        }
        EXPECT_EQ(SelectSecondStageLower(target, first, ones), row);
        EXPECT_EQ(SelectSecondStageUpper(target, first, ones), row);
        // Each half reads only its own five coefficients.
        float mixed[kLpOrder];
        for (int j = 0; j < kLpOrder; ++j) mixed[j] = (j < kLspHalf) ? target[j] : 5.0f;
        EXPECT_EQ(SelectSecondStageLower(mixed, first, ones), row);
        for (int j = 0; j < kLpOrder; ++j) mixed[j] = (j < kLspHalf) ? 5.0f : target[j];
        EXPECT_EQ(SelectSecondStageUpper(mixed, first, ones), row);
    }
}

TEST(SelectSecondStage, WeightsDecideBetweenCandidates) {
    // A target between rows 2 and 9 in coefficient 0 (and elsewhere nearest to row 0):
    // with all the weight on coefficient 0 the two rows tie exactly, and the lower wins.
    const float zero[kLpOrder] = {};
    float target[kLpOrder];
    for (int j = 0; j < kLpOrder; ++j) target[j] = LspCodebook2[0][j];
    target[0] = (LspCodebook2[2][0] + LspCodebook2[9][0]) * 0.5f;
    target[5] = (LspCodebook2[3][5] + LspCodebook2[26][5]) * 0.5f;
    ASSERT_EQ(target[0] - LspCodebook2[2][0], LspCodebook2[9][0] - target[0]);
    ASSERT_EQ(target[5] - LspCodebook2[3][5], LspCodebook2[26][5] - target[5]);

    float w[kLpOrder] = {};
    w[0] = 1.0f;
    w[5] = 1.0f;
    EXPECT_EQ(SelectSecondStageLower(target, zero, w), 2);
    EXPECT_EQ(SelectSecondStageUpper(target, zero, w), 3);

    // Equal weights on all coefficients favour row 0, which matches four of five.
    const float ones[kLpOrder] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(SelectSecondStageLower(target, zero, ones), 0);
    EXPECT_EQ(SelectSecondStageUpper(target, zero, ones), 0);

    // No weight at all: every distance is zero and the first index stays.
    EXPECT_EQ(SelectSecondStageLower(target, zero, zero), 0);
    EXPECT_EQ(SelectSecondStageUpper(target, zero, zero), 0);
}

TEST(WeightedLsfDistance, ScalesTheResidualErrorByThePredictorSum) {
    const float w[kLpOrder] = {1, 2, 1, 1, 1, 1, 1, 1, 1, 3};
    const float target[kLpOrder] = {};
    float candidate[kLpOrder] = {};
    candidate[1] = 0.5f;
    candidate[9] = -0.25f;
    float sum[kLpOrder];
    for (int i = 0; i < kLpOrder; ++i) sum[i] = 0.5f;
    // 2 * (0.5 * 0.5)^2 + 3 * (0.25 * 0.5)^2
    EXPECT_EQ(WeightedLsfDistance(w, candidate, target, sum), 0.171875f);
    EXPECT_EQ(WeightedLsfDistance(w, target, target, sum), 0.0f);
}

TEST(SelectMaPredictor, SetOneOnlyWhenStrictlyBetter) {
    EXPECT_EQ(SelectMaPredictor(1.0f, 2.0f), 0);
    EXPECT_EQ(SelectMaPredictor(2.0f, 1.0f), 1);
    EXPECT_EQ(SelectMaPredictor(1.5f, 1.5f), 0);
}

TEST(QuantizeLsp, DecoderRebuildsTheSameVectorFromTheParameters) {
    // A run of frames through the encoder's quantizer and, from the parameters alone, the
    // decoder's reconstruction: both histories and the quantised LSPs must stay identical.
    LspPredictionHistory encoder;
    LspPredictionHistory decoder;
    ResetLspHistory(&encoder);
    ResetLspHistory(&decoder);
    bool usedSet[2] = {false, false};
    for (int frame = 0; frame < 60; ++frame) {
        float q[kLpOrder];
        for (int i = 0; i < kLpOrder; ++i) {
            const double wobble = 0.12 * std::sin(0.7 * frame + 1.3 * i) * std::sin(0.05 * frame);
            q[i] = (float)std::cos((i + 1) * kPi / 11 + wobble);
        }
        if (frame == 30) q[0] = 0.99999f;  // an input frequency below the lower bound

        float qHat[kLpOrder];
        int32_t parameters[2];
        QuantizeLsp(&encoder, q, qHat, parameters);
        ASSERT_GE(parameters[0], 0);
        ASSERT_LT(parameters[0], 256);
        ASSERT_GE(parameters[1], 0);
        ASSERT_LT(parameters[1], 1024);
        const int m = parameters[0] >> 7;
        usedSet[m] = true;

        float lsf[kLpOrder];
        ReconstructQuantizedLsf(parameters[0] & 127, parameters[1] >> 5, parameters[1] & 31, m,
                                &decoder, lsf);
        EXPECT_GE(lsf[0], 0.005f) << "frame " << frame;
        EXPECT_LE(lsf[kLpOrder - 1], 3.135f) << "frame " << frame;
        for (int i = 0; i < kLpOrder; ++i) {
            EXPECT_EQ(qHat[i], (float)std::cos((double)lsf[i])) << "frame " << frame << " " << i;
        }
        EXPECT_EQ(std::memcmp(&encoder, &decoder, sizeof encoder), 0) << "frame " << frame;
    }
    EXPECT_TRUE(usedSet[0]);
    EXPECT_TRUE(usedSet[1]);
}

// The analysis chain from the input filter to the LSP parameters depends on nothing that
// the subframe searches do, so its two parameters can be checked against the reference
// frames on their own: every frame of every encoder vector must carry the same L0 ... L3.
class LspParametersOfEncoderVectors : public testing::TestWithParam<std::string> {};

// Value of the frame bits first .. first+count-1, most significant first.
int FrameBits(const uint8_t* frame, int first, int count) {
    int value = 0;
    for (int j = first; j < first + count; ++j) {
        value = 2 * value + ((frame[j / 8] >> (7 - j % 8)) & 1);
    }
    return value;
}

TEST_P(LspParametersOfEncoderVectors, MatchTheReferenceFrames) {
    using namespace kt46va_test;
    const std::vector<int16_t> pcm = ReadPcm(DataPath("vectors/enc-" + GetParam() + ".pcm"));
    const std::vector<uint8_t> stream = ReadBytes(DataPath("vectors/enc-" + GetParam() + ".g729"));
    const size_t frames = pcm.size() / kFrameLength;
    ASSERT_GT(frames, 0u);
    ASSERT_EQ(stream.size(), frames * 10);

    InputFilterMemory filter;
    ResetInputHighPass(&filter);
    LspPredictionHistory history;
    ResetLspHistory(&history);
    float speech[kSpeechBufferLength] = {};
    float previousLsp[kLpOrder];
    std::memcpy(previousLsp, InitialLsp, sizeof previousLsp);
    int mismatches = 0;
    for (size_t f = 0; f < frames; ++f) {
        float* input = &speech[kSpeechNewInput];
        for (int n = 0; n < kFrameLength; ++n) input[n] = pcm[f * kFrameLength + n];
        InputHighPassFilter(&filter, input, kFrameLength);

        float r[kLpSize];
        float a[kLpSize];
        float reflection[kLpOrder];
        WindowedAutocorrelation(speech, kLpOrder, r);
        ApplyLagWindow(kLpOrder, r);
        LevinsonDurbin(r, a, reflection);
        float q[kLpOrder];
        LpToLsp(a, previousLsp, q);
        float qHat[kLpOrder];
        int32_t parameters[2];
        QuantizeLsp(&history, q, qHat, parameters);
        std::memcpy(previousLsp, q, sizeof previousLsp);
        std::memmove(speech, &speech[kFrameLength],
                     (kSpeechBufferLength - kFrameLength) * sizeof(float));

        const uint8_t* frame = &stream[f * 10];
        if (parameters[0] != FrameBits(frame, 0, 8) || parameters[1] != FrameBits(frame, 8, 10)) {
            if (mismatches == 0) ADD_FAILURE() << "first difference in frame " << f;
            ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << frames << " frames";
}

INSTANTIATE_TEST_SUITE_P(Vectors, LspParametersOfEncoderVectors,
                         testing::Values("speech-0", "speech-1", "speech-2", "speech-3",
                                         "synthetic"));

}  // namespace
}  // namespace kt46va

#include "encoder/input_high_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kt46va {
namespace {

constexpr int kFrame = 80;
constexpr double kPi = 3.14159265358979323846;

// Runs the filter the way the encoder does, one 80-sample call per frame, from a reset.
std::vector<float> FilterFrames(const std::vector<float>& input) {
    InputFilterMemory memory;
    ResetInputHighPass(&memory);
    std::vector<float> output = input;
    for (size_t start = 0; start + kFrame <= output.size(); start += kFrame) {
        InputHighPassFilter(&memory, &output[start], kFrame);
    }
    return output;
}

TEST(InputDitherTable, HasTheFixedEntriesAndSignBalance) {
    EXPECT_EQ(InputDitherTable[0], 3.0194e-17);
    EXPECT_EQ(InputDitherTable[1], 7.8161e-17);
    EXPECT_EQ(InputDitherTable[2], 5.989e-17);
    EXPECT_EQ(InputDitherTable[3], -1.18e-18);
    EXPECT_EQ(InputDitherTable[4], -2.341e-18);
    EXPECT_EQ(InputDitherTable[28], 1.324298e-15);
    EXPECT_EQ(InputDitherTable[79], -6.0493e-17);

    int positive = 0;
    int negative = 0;
    int largest = 0;
    for (int k = 0; k < kFrame; ++k) {
        if (InputDitherTable[k] > 0.0) ++positive;
        if (InputDitherTable[k] < 0.0) ++negative;
        if (std::fabs(InputDitherTable[k]) > std::fabs(InputDitherTable[largest])) largest = k;
    }
    EXPECT_EQ(positive, 28);
    EXPECT_EQ(negative, 52);
    EXPECT_EQ(largest, 28);
    for (int k = 0; k < kInputDitherLength; ++k) {
        EXPECT_NE(InputDitherTable[k], 0.0) << "entry " << k;
        EXPECT_LE(std::fabs(InputDitherTable[k]), 1.324298e-15) << "entry " << k;
    }
}

TEST(InputHighPassFilter, StepResponseSwingsBelowZeroAndSettlesAtTheDcGain) {
    const std::vector<float> output = FilterFrames(std::vector<float>(25 * kFrame, 1000.0f));
    EXPECT_NEAR(output[0], 927.27f, 0.005f);
    EXPECT_NEAR(output[1], 840.12f, 0.005f);
    EXPECT_NEAR(output[2], 756.15f, 0.005f);
    const float lowest = *std::min_element(output.begin(), output.end());
    EXPECT_NEAR(lowest, -227.38f, 0.01f);
    EXPECT_NEAR(output.back(), 10.007f, 0.0005f);
}

TEST(InputHighPassFilter, SilenceBecomesTheFilteredDither) {
    const std::vector<float> output = FilterFrames(std::vector<float>(2 * kFrame, 0.0f));
    EXPECT_FLOAT_EQ(output[0], (float)(0.9272743463516235 * InputDitherTable[0]));
    for (size_t n = 0; n < output.size(); ++n) {
        EXPECT_GT(std::fabs(output[n]), 1e-19f) << "sample " << n;
        EXPECT_LT(std::fabs(output[n]), 1e-14f) << "sample " << n;
    }
}

TEST(InputHighPassFilter, MemoryHoldsTheLastTwoInputsAndOutputs) {
    InputFilterMemory memory;
    ResetInputHighPass(&memory);
    float signal[kFrame];
    for (int n = 0; n < kFrame; ++n) signal[n] = (float)((n * 37) % 200 - 100);
    const float lastInput = signal[kFrame - 1];
    const float secondLastInput = signal[kFrame - 2];
    InputHighPassFilter(&memory, signal, kFrame);
    EXPECT_EQ(memory.x1, lastInput);
    EXPECT_EQ(memory.x2, secondLastInput);
    EXPECT_EQ(memory.y1, signal[kFrame - 1]);
    EXPECT_EQ(memory.y2, signal[kFrame - 2]);

    ResetInputHighPass(&memory);
    EXPECT_EQ(memory.x1, 0.0f);
    EXPECT_EQ(memory.x2, 0.0f);
    EXPECT_EQ(memory.y1, 0.0f);
    EXPECT_EQ(memory.y2, 0.0f);
}

TEST(InputHighPassFilter, SplitCallsContinueFromTheMemory) {
    // Samples of magnitude 100 and more hide the dither, so only the memory links the calls.
    float whole[kFrame];
    for (int n = 0; n < kFrame; ++n) whole[n] = (float)((n % 2 ? 1 : -1) * (100 + 53 * n));
    float split[kFrame];
    std::copy(whole, whole + kFrame, split);

    InputFilterMemory memory;
    ResetInputHighPass(&memory);
    InputHighPassFilter(&memory, whole, kFrame);
    ResetInputHighPass(&memory);
    InputHighPassFilter(&memory, split, 30);
    InputHighPassFilter(&memory, split + 30, kFrame - 30);
    for (int n = 0; n < kFrame; ++n) EXPECT_EQ(split[n], whole[n]) << "sample " << n;
}

TEST(InputHighPassFilter, EqualsItsFormulaInItsOrderSampleBySample) {
    // The filter speculates a block and checks it; whatever path it takes, every output and
    // the memory must be those of the formula in its order, here for full-scale noise with
    // stretches of silence, in frames and in one call of the whole dither table. The first
    // calls are digital silence from a reset, where the dither alone drives the filter and
    // every rounding of its memory shows in the outputs.
    const double b0 = 0.9272743463516235, b1 = -1.8544940948486328, b2 = b0;
    const double a1 = 1.9059464931488037, a2 = -0.9114024043083191;
    uint32_t random = 7;
    for (int count : {kFrame, 1, 37, kInputDitherLength}) {
        SCOPED_TRACE(testing::Message() << "calls of " << count);
        InputFilterMemory memory;
        ResetInputHighPass(&memory);
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
        for (int call = 0; call < 40; ++call) {
            std::vector<float> signal(count);
            for (float& v : signal) {
                random = random * 1664525u + 1013904223u;
                const bool silent = call < 3 || call % 5 == 4;
                v = silent ? 0.0f : (float)((int)(random >> 16) - 32768);
            }
            std::vector<float> expected(count);
            for (int k = 0; k < count; ++k) {
                const double x = (double)signal[k] + InputDitherTable[k];
                expected[k] = (float)((((b0 * x + b1 * x1) + a1 * y1) + a2 * y2) + b2 * x2);
                x2 = x1, x1 = (float)x, y2 = y1, y1 = expected[k];
            }
            InputHighPassFilter(&memory, signal.data(), count);
            ASSERT_EQ(0, std::memcmp(signal.data(), expected.data(), count * sizeof(float)))
                << "call " << call;
            ASSERT_EQ(memory.x1, x1);
            ASSERT_EQ(memory.x2, x2);
            ASSERT_EQ(memory.y1, y1);
            ASSERT_EQ(memory.y2, y2);
        }
    }
}

TEST(InputHighPassFilter, NonPositiveCountChangesNothing) {
    InputFilterMemory memory = {1.0f, 2.0f, 3.0f, 4.0f};
    float signal[1] = {500.0f};
    for (int count : {0, -1}) {
        InputHighPassFilter(&memory, signal, count);
        EXPECT_EQ(signal[0], 500.0f);
        EXPECT_EQ(memory.x1, 1.0f);
        EXPECT_EQ(memory.x2, 2.0f);
        EXPECT_EQ(memory.y1, 3.0f);
        EXPECT_EQ(memory.y2, 4.0f);
    }
}

struct GainCase {
    double frequency;  // Hz
    double gainDb;     // expected steady-state gain
};

class InputHighPassGain : public testing::TestWithParam<GainCase> {};

TEST_P(InputHighPassGain, MatchesTheCutOffCharacteristic) {
    // Ten frames settle the filter, the next ten are measured: a whole number of periods
    // for every frequency below, so the RMS ratio is the gain.
    const GainCase c = GetParam();
    std::vector<float> input(20 * kFrame);
    for (size_t n = 0; n < input.size(); ++n) {
        input[n] = std::round(10000.0 * std::sin(2.0 * kPi * c.frequency * n / 8000.0 + 0.3));
    }
    const std::vector<float> output = FilterFrames(input);
    double inputEnergy = 0.0;
    double outputEnergy = 0.0;
    for (size_t n = 10 * kFrame; n < input.size(); ++n) {
        inputEnergy += (double)input[n] * input[n];
        outputEnergy += (double)output[n] * output[n];
    }
    EXPECT_NEAR(10.0 * std::log10(outputEnergy / inputEnergy), c.gainDb, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, InputHighPassGain,
                         testing::Values(GainCase{50.0, -11.698}, GainCase{100.0, -1.798},
                                         GainCase{140.0, -0.250}, GainCase{200.0, 0.0},
                                         GainCase{1000.0, -0.233}, GainCase{3000.0, -0.249}));

}  // namespace
}  // namespace kt46va

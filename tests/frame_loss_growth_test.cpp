// What one lost frame may do to a steady signal: the growth concealment starts is held near
// the level before the loss and comes down without a step, while speech with losses never
// reaches the bounds (and so decodes as without them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "decoder/signal_limit.h"
#include "interface/codec_instance.h"
#include "kt46va32.h"
#include "state_bounds.h"
#include "steady_signals.h"
#include "test_support.h"

using namespace kt46va_test;

namespace {

// Level of each frame in dB (of the RMS, at least 1).
std::vector<double> FrameLevels(const std::vector<int16_t>& samples) {
    std::vector<double> levels;
    for (size_t start = 0; start + KT46VA_FRAME_SAMPLES <= samples.size();
         start += KT46VA_FRAME_SAMPLES) {
        double energy = 0.0;
        for (int n = 0; n < KT46VA_FRAME_SAMPLES; ++n)
            energy += (double)samples[start + n] * samples[start + n];
        levels.push_back(10.0 * std::log10(std::max(1.0, energy / KT46VA_FRAME_SAMPLES)));
    }
    return levels;
}

// Measured with frame 26 lost, the largest ratio of a second's RMS to the lossless decode's:
// tone 1.21 (the second of the loss), square wave 1.01, vowel 2.03, where they were 1.21, 1.15
// and 4.14 when the growth went on until the memories were cleared 2.5 s (the square wave)
// after the loss. The largest fall from one frame to the next beyond the lossless decode's
// fall: 0.5, 3.2 and 2.5 dB, where clearing the memories made the square wave fall 24 dB.
constexpr double kLargestLoudnessRatio = 2.1;
constexpr double kLargestExtraFallDb = 4.0;

TEST(FrameLossGrowth, OneLostFrameKeepsASteadySignalNearItsLevelWithoutAStep) {
    for (const SteadySignal& signal : SteadySignals()) {
        SCOPED_TRACE(signal.name);
        OpenCodec encoder;
        const std::vector<uint8_t> stream = EncodeAll(encoder.get(), signal.samples);
        std::vector<bool> lost(stream.size() / KT46VA_FRAME_BYTES, false);
        const std::vector<int16_t> lossless = DecodeWithLosses(stream, lost);
        lost[kSteadyLostFrame] = true;
        const std::vector<int16_t> oneLost = DecodeWithLosses(stream, lost);

        const std::vector<double> expected = RmsPerSecond(lossless);
        const std::vector<double> measured = RmsPerSecond(oneLost);
        double largestRatio = 0.0;
        for (size_t s = 0; s < expected.size(); ++s)
            largestRatio = std::max(largestRatio, measured[s] / expected[s]);

        const std::vector<double> expectedLevels = FrameLevels(lossless);
        const std::vector<double> measuredLevels = FrameLevels(oneLost);
        double largestExtraFall = 0.0;
        for (size_t f = kSteadyLostFrame + 2; f < measuredLevels.size(); ++f) {
            const double fall = measuredLevels[f - 1] - measuredLevels[f];
            const double losslessFall = expectedLevels[f - 1] - expectedLevels[f];
            largestExtraFall = std::max(largestExtraFall, fall - std::max(0.0, losslessFall));
        }
        std::printf("%s: largest loudness ratio %.2f, largest extra fall %.1f dB\n", signal.name,
                    largestRatio, largestExtraFall);
        EXPECT_LE(largestRatio, kLargestLoudnessRatio);
        EXPECT_LE(largestExtraFall, kLargestExtraFallDb);
        // The growth has died away by the end: the last seconds are as without the loss.
        EXPECT_NEAR(measured.back() / expected.back(), 1.0, 0.01);
    }
}

// Speech holds its pitch gains near 1 for far shorter runs than the bounds wait for, and its
// signal stays below the knee: with random losses of up to half the frames the bounds never
// act, so speech with losses decodes as it did before there were any. Measured on twelve
// 8-second recordings with 200 loss patterns at each of 5, 10, 20 and 50 %, and with bursts
// of up to ten lost frames: runs of growth of at most 64 frames, signals of at most 6.3e4, and
// not one decoded sample different from a decoder without the bounds.
TEST(FrameLossGrowth, SpeechWithLossesStaysClearOfTheBounds) {
    OpenCodec encoder;
    const std::vector<uint8_t> stream = EncodeAll(encoder.get(), SpeechClip());
    const size_t frames = stream.size() / KT46VA_FRAME_BYTES;
    int longestRun = 0;
    float largest = 0.0f;
    for (double rate : {0.05, 0.1, 0.2, 0.5}) {
        for (int pattern = 0; pattern < 50; ++pattern) {
            std::mt19937 random((uint32_t)(pattern * 1000 + rate * 100));
            std::bernoulli_distribution loses(rate);
            OpenCodec codec;
            for (size_t frame = 0; frame < frames; ++frame) {
                int16_t samples[KT46VA_FRAME_SAMPLES];
                int32_t count = 0;
                const bool lost = loses(random);
                KT46VA_SpeechDecode(codec.get(), lost ? nullptr : &stream[frame * 10], samples,
                                    &count);
                longestRun = std::max(longestRun, (int)codec.get()->signalLimit.growthFrames);
                largest = std::max(largest, LargestDecoderSignal(codec.get()));
            }
        }
    }
    std::printf("longest run of growth %d frames, largest decoder signal %.0f\n", longestRun,
                largest);
    EXPECT_LT(longestRun, kt46va::kSustainedGrowthFrames * 3 / 4);
    EXPECT_LT(largest, kt46va::kDecoderSignalKnee * 3 / 4);
}

}  // namespace

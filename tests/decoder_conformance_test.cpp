#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kt46va32.h"
#include "test_support.h"

using namespace kt46va_test;

namespace {

// The reference decoder rounds a few intermediate values at points where this decoder
// forms them wider, so a small share of samples can differ by one step; nothing more.
constexpr int kAllowedDifference = 1;
constexpr double kAllowedShareOfDifferentSamples = 0.005;

class DecoderConformance : public ::testing::TestWithParam<std::string> {};

TEST_P(DecoderConformance, MatchesTheReferenceSamples) {
    const std::vector<SerialFrame> frames =
        ReadG192(DataPath("vectors/dec-" + GetParam() + ".g192"));
    const std::vector<int16_t> expected = ReadPcm(DataPath("vectors/dec-" + GetParam() + ".pcm"));
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(expected.size(), frames.size() * KT46VA_FRAME_SAMPLES);

    OpenCodec codec;
    size_t different = 0;
    int largest = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        int16_t samples[KT46VA_FRAME_SAMPLES];
        int32_t count = 0;
        const uint8_t* frame = frames[i] ? frames[i]->data() : nullptr;
        ASSERT_EQ(KT46VA_SpeechDecode(codec.get(), frame, samples, &count), CODEC_OK);
        for (int j = 0; j < KT46VA_FRAME_SAMPLES; ++j) {
            const int difference = std::abs(samples[j] - expected[i * KT46VA_FRAME_SAMPLES + j]);
            if (difference > largest) largest = difference;
            if (difference > 0) ++different;
            ASSERT_LE(difference, kAllowedDifference) << "frame " << i << " sample " << j;
        }
    }
    const double share = (double)different / (double)expected.size();
    EXPECT_LE(share, kAllowedShareOfDifferentSamples);
    std::printf("%s: %zu of %zu samples differ, by at most %d\n", GetParam().c_str(), different,
                expected.size(), largest);
}

INSTANTIATE_TEST_SUITE_P(Vectors, DecoderConformance,
                         ::testing::Values("speech-loss5", "speech-bursts", "random"));

}  // namespace

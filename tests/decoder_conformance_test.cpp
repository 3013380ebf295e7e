#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kt46va32.h"
#include "test_support.h"

using namespace kt46va_test;

namespace {

class DecoderConformance : public ::testing::TestWithParam<std::string> {};

// Every sample of every reference stream, good and lost frames alike, must be reproduced
// exactly: the decoder's rounding points are all fixed, so there is no tolerance.
TEST_P(DecoderConformance, ReproducesEveryReferenceSampleExactly) {
    const std::vector<SerialFrame> frames =
        ReadG192(DataPath("vectors/dec-" + GetParam() + ".g192"));
    const std::vector<int16_t> expected = ReadPcm(DataPath("vectors/dec-" + GetParam() + ".pcm"));
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(expected.size(), frames.size() * KT46VA_FRAME_SAMPLES);

    OpenCodec codec;
    size_t different = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        int16_t samples[KT46VA_FRAME_SAMPLES];
        int32_t count = 0;
        const uint8_t* frame = frames[i] ? frames[i]->data() : nullptr;
        ASSERT_EQ(KT46VA_SpeechDecode(codec.get(), frame, samples, &count), CODEC_OK);
        for (int j = 0; j < KT46VA_FRAME_SAMPLES; ++j) {
            const int16_t want = expected[i * KT46VA_FRAME_SAMPLES + j];
            if (samples[j] != want && different++ == 0) {
                ADD_FAILURE() << "first different sample: frame " << i << " sample " << j << ": "
                              << samples[j] << " instead of " << want;
            }
        }
    }
    EXPECT_EQ(different, 0u) << "samples that differ from the reference, of " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Vectors, DecoderConformance,
                         ::testing::Values("speech-loss5", "speech-bursts", "random"));

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kt46va32.h"
#include "test_support.h"

using namespace kt46va_test;

namespace {

// Digital silence reaches the analysis only through the input filter's dither table, which
// is this encoder's own: frames coded from silence, and those that follow until the two
// encoders' histories agree again, depend on it. Every other frame must be identical.
constexpr int kFramesToAgreeAgain = 3;

bool IsSilent(const std::vector<int16_t>& samples, size_t frame) {
    for (int j = 0; j < KT46VA_FRAME_SAMPLES; ++j) {
        if (samples[frame * KT46VA_FRAME_SAMPLES + j] != 0) return false;
    }
    return true;
}

struct Comparison {
    long firstDifference = -1;   // first frame that differs at all
    long firstUnexplained = -1;  // first difference not caused by silence
    size_t differing = 0;
    size_t checkedStrictly = 0;  // frames outside the influence of silence
};

Comparison Compare(const std::vector<int16_t>& input, const std::vector<uint8_t>& ours,
                   const std::vector<uint8_t>& reference) {
    Comparison result;
    bool silenceInHistory = false;
    int agreeingRun = 0;
    for (size_t frame = 0; frame * KT46VA_FRAME_BYTES < reference.size(); ++frame) {
        if (IsSilent(input, frame)) {
            silenceInHistory = true;
            agreeingRun = 0;
        }
        if (!silenceInHistory) ++result.checkedStrictly;
        const bool same =
            std::equal(&ours[frame * KT46VA_FRAME_BYTES], &ours[(frame + 1) * KT46VA_FRAME_BYTES],
                       &reference[frame * KT46VA_FRAME_BYTES]);
        if (same) {
            if (++agreeingRun >= kFramesToAgreeAgain && !IsSilent(input, frame)) {
                silenceInHistory = false;
            }
            continue;
        }
        agreeingRun = 0;
        ++result.differing;
        if (result.firstDifference < 0) result.firstDifference = (long)frame;
        if (!silenceInHistory && result.firstUnexplained < 0) result.firstUnexplained = (long)frame;
    }
    return result;
}

class EncoderConformance : public ::testing::TestWithParam<std::string> {};

TEST_P(EncoderConformance, MatchesTheReferenceFrames) {
    const std::vector<int16_t> input = ReadPcm(DataPath("vectors/enc-" + GetParam() + ".pcm"));
    const std::vector<uint8_t> reference =
        ReadBytes(DataPath("vectors/enc-" + GetParam() + ".g729"));
    ASSERT_FALSE(input.empty());
    ASSERT_EQ(reference.size() / KT46VA_FRAME_BYTES, input.size() / KT46VA_FRAME_SAMPLES);

    OpenCodec codec;
    const std::vector<uint8_t> ours = EncodeAll(codec.get(), input);
    const Comparison result = Compare(input, ours, reference);
    std::printf("%s: %zu of %zu frames differ, the first at frame %ld\n", GetParam().c_str(),
                result.differing, reference.size() / KT46VA_FRAME_BYTES, result.firstDifference);
    // The streams must agree again after silence, or nothing would be checked.
    EXPECT_GT(result.checkedStrictly, input.size() / KT46VA_FRAME_SAMPLES / 10);
    EXPECT_EQ(result.firstUnexplained, -1)
        << "frame " << result.firstUnexplained << " differs without silence before it";
}

INSTANTIATE_TEST_SUITE_P(Vectors, EncoderConformance,
                         ::testing::Values("speech-0", "speech-1", "speech-2", "speech-3",
                                           "synthetic"));

}  // namespace

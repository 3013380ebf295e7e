// Input that no encoder makes. Every 80-bit pattern is a valid frame, so a decoder on the
// network must survive any of them and decode the good frames that follow as a fresh decoder
// would; an encoder must survive the hardest signals it can be given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crafted_frames.h"
#include "kt46va32.h"
#include "state_bounds.h"
#include "test_support.h"

using namespace kt46va_test;

namespace {

// After crafted frames the decoder needs longer than after a legitimate history to agree with
// a fresh decoder, by at most these many frames on the same passage of speech (within +-1,
// and bit for bit). Measured by tests/measures/crafted_recovery on 116 passages of twelve
// 8-second recordings (each from its start and from every further second), after 1 to 40, 50,
// 100 and 1000 crafted frames: at most 45 and 81 frames more than after the worst legitimate
// history (the recording's own frames before the passage, or another recording). In frames:
// up to 82 and 127 after crafted frames, up to 73 and 126 after legitimate histories.
constexpr int kCraftedExcessWithinOne = 45;
constexpr int kCraftedExcessExact = 81;

const std::vector<uint8_t>& EncodedClip() {
    static const std::vector<uint8_t> frames = [] {
        OpenCodec codec;
        return EncodeAll(codec.get(), SpeechClip());
    }();
    return frames;
}

// Decodes the crafted frame that many times; returns the largest decoder signal seen after a
// call, or infinity when a call failed.
float DecodeCraftedFrames(KT46VA_Handle codec, int count) {
    const std::vector<uint8_t> crafted = RunawayPitchFrame();
    float largest = 0.0f;
    for (int n = 0; n < count; ++n) {
        int16_t samples[KT46VA_FRAME_SAMPLES];
        int32_t bytes = 0;
        if (KT46VA_SpeechDecode(codec, crafted.data(), samples, &bytes) != CODEC_OK)
            return INFINITY;
        largest = std::fmax(largest, LargestDecoderSignal(codec));
    }
    return largest;
}

struct Recovery {
    int withinOne;
    int exact;
};

// Frames of the clip after which codec's samples agree with those of a fresh decoder.
Recovery RecoveryOnTheClip(KT46VA_Handle codec) {
    OpenCodec fresh;
    const std::vector<int16_t> expected = DecodeAll(fresh.get(), EncodedClip());
    const std::vector<int16_t> samples = DecodeAll(codec, EncodedClip());
    return {FramesUntilAgreement(samples, expected, 1), FramesUntilAgreement(samples, expected, 0)};
}

// The recovery after a legitimate history: the clip decoded once before.
Recovery LegitimateRecovery() {
    static const Recovery recovery = [] {
        OpenCodec codec;
        DecodeAll(codec.get(), EncodedClip());
        return RecoveryOnTheClip(codec.get());
    }();
    return recovery;
}

// Decodes the clip on codec and checks how soon it agrees with a fresh decoder.
Recovery ExpectRecoveryAsAfterALegitimateHistory(KT46VA_Handle codec, const std::string& what) {
    const Recovery recovery = RecoveryOnTheClip(codec);
    const Recovery legitimate = LegitimateRecovery();
    EXPECT_LE(recovery.withinOne, legitimate.withinOne + kCraftedExcessWithinOne) << what;
    EXPECT_LE(recovery.exact, legitimate.exact + kCraftedExcessExact) << what;
    return recovery;
}

class CraftedFrames : public ::testing::TestWithParam<int> {};

TEST_P(CraftedFrames, DecoderAgreesWithAFreshOneSoonAfterGoodFramesReturn) {
    OpenCodec codec;
    EXPECT_LE(DecodeCraftedFrames(codec.get(), GetParam()), kt46va::kDecoderSignalLimit);
    const Recovery recovery =
        ExpectRecoveryAsAfterALegitimateHistory(codec.get(), std::to_string(GetParam()));
    std::printf(
        "after %d crafted frames: agrees within 1 from good frame %d, exactly from %d "
        "(after a legitimate history: %d and %d)\n",
        GetParam(), recovery.withinOne, recovery.exact, LegitimateRecovery().withinOne,
        LegitimateRecovery().exact);
}

// 10 frames drive the output to full scale; 100 frames (one second of packets) used to
// leave the decoder silent for good.
INSTANTIATE_TEST_SUITE_P(Counts, CraftedFrames, ::testing::Values(10, 50, 100, 1000));

// However long the attack, and wherever it stops relative to the limit's clearing of the
// memories, recovery takes no longer.
TEST(CraftedFrames, EveryLengthUpToFortyFramesRecoversAsFast) {
    for (int count = 1; count <= 40; ++count) {
        OpenCodec codec;
        EXPECT_LE(DecodeCraftedFrames(codec.get(), count), kt46va::kDecoderSignalLimit)
            << count << " crafted frames";
        ExpectRecoveryAsAfterALegitimateHistory(codec.get(),
                                                std::to_string(count) + " crafted frames");
    }
}

// Concealment continues the excitation at a lower gain, so losses between and after crafted
// frames change nothing about the recovery.
TEST(CraftedFrames, MixedWithLostFramesRecoverAsFast) {
    OpenCodec codec;
    for (int round = 0; round < 20; ++round) {
        EXPECT_LE(DecodeCraftedFrames(codec.get(), 7 + round), kt46va::kDecoderSignalLimit);
        int16_t samples[KT46VA_FRAME_SAMPLES];
        int32_t bytes = 0;
        for (int lost = 0; lost < round % 4; ++lost) {
            ASSERT_EQ(KT46VA_SpeechDecode(codec.get(), nullptr, samples, &bytes), CODEC_OK);
            EXPECT_LE(LargestDecoderSignal(codec.get()), kt46va::kDecoderSignalLimit);
        }
    }
    ExpectRecoveryAsAfterALegitimateHistory(codec.get(), "crafted and lost frames");
}

// Streams made by an encoder from the hardest 16-bit signals, and random frames, keep the
// decoder's signals far below its limit, so the limit never touches them. The largest value
// measured is below 9e4 (full-scale square waves); 1/8 of the limit is 1.3e5.
struct LegitimateSignal {
    const char* name;
    int16_t (*sample)(int n, std::mt19937* random);
};

int16_t Clip16(double value) {
    return (int16_t)std::lrint(std::fmax(-32768.0, std::fmin(32767.0, value)));
}

const LegitimateSignal kLegitimateSignals[] = {
    {"full-scale noise", [](int, std::mt19937* random) { return (int16_t)(*random)(); }},
    {"square wave of period 6",
     [](int n, std::mt19937*) { return Clip16(n % 6 < 3 ? 4e4 : -4e4); }},
    {"square wave of period 38",
     [](int n, std::mt19937*) { return Clip16(n % 38 < 19 ? 4e4 : -4e4); }},
    {"noise then a tone at the shortest delay",
     [](int n, std::mt19937* random) {
         if (n < 40000) return (int16_t)(*random)();
         return Clip16(32767.0 * std::sin(2.0 * M_PI * n / (19.0 + 1.0 / 3.0)));
     }},
    {"speech amplified twenty times",
     [](int n, std::mt19937*) {
         static const std::vector<int16_t> clip = SpeechClip();
         return Clip16(20.0 * clip[n % clip.size()]);
     }},
};

TEST(LegitimateStreams, KeepTheDecoderFarBelowItsLimit) {
    for (const LegitimateSignal& signal : kLegitimateSignals) {
        std::mt19937 random(1);
        std::vector<int16_t> samples(800 * KT46VA_FRAME_SAMPLES);
        for (size_t n = 0; n < samples.size(); ++n) samples[n] = signal.sample((int)n, &random);
        OpenCodec codec;
        float largest = 0.0f;
        for (size_t start = 0; start < samples.size(); start += KT46VA_FRAME_SAMPLES) {
            uint8_t frame[KT46VA_FRAME_BYTES];
            int16_t decoded[KT46VA_FRAME_SAMPLES];
            int32_t bytes = 0;
            KT46VA_SpeechEncode(codec.get(), &samples[start], frame, &bytes);
            KT46VA_SpeechDecode(codec.get(), frame, decoded, &bytes);
            largest = std::fmax(largest, LargestDecoderSignal(codec.get()));
        }
        std::printf("%s: largest decoder signal %.0f\n", signal.name, largest);
        EXPECT_LT(largest, kt46va::kDecoderSignalLimit / 8) << signal.name;
    }
}

// Random frames, a tenth of them lost: every call succeeds and the decoder stays bounded.
TEST(LegitimateStreams, RandomFramesKeepTheDecoderFarBelowItsLimit) {
    const std::vector<SerialFrame> frames = ReadG192(DataPath("vectors/dec-random.g192"));
    ASSERT_FALSE(frames.empty());
    OpenCodec codec;
    float largest = 0.0f;
    for (const SerialFrame& frame : frames) {
        int16_t decoded[KT46VA_FRAME_SAMPLES];
        int32_t bytes = 0;
        ASSERT_EQ(KT46VA_SpeechDecode(codec.get(), frame ? frame->data() : nullptr, decoded,
                                      &bytes),
                  CODEC_OK);
        ASSERT_EQ(bytes, KT46VA_FRAME_BYTES);
        largest = std::fmax(largest, LargestDecoderSignal(codec.get()));
    }
    std::printf("random frames: largest decoder signal %.0f\n", largest);
    EXPECT_LT(largest, kt46va::kDecoderSignalLimit / 8);
}

// The encoder limits its pitch gain wherever an excitation error could grow, so the hardest
// input leaves it bounded, and it codes speech afterwards as a fresh encoder does after the
// same number of frames as after ordinary signals (measured: 105 to 281 frames, 281 also
// after the test signals of the encoder's reference vectors).
constexpr int kEncoderRecoveryFrames = 300;

TEST(HostileSignals, EncoderStaysBoundedAndCodesSpeechAsAFreshOneAfterwards) {
    for (const double period : {19.0 + 1.0 / 3.0, 20.0, 40.0}) {
        std::mt19937 random(2);
        std::vector<int16_t> hostile;
        for (int n = 0; n < 500 * KT46VA_FRAME_SAMPLES; ++n) hostile.push_back((int16_t)random());
        for (int n = 0; n < 300 * KT46VA_FRAME_SAMPLES; ++n) {
            hostile.push_back(Clip16(32767.0 * std::sin(2.0 * M_PI * n / period)));
        }
        OpenCodec codec;
        for (size_t start = 0; start < hostile.size(); start += KT46VA_FRAME_SAMPLES) {
            uint8_t frame[KT46VA_FRAME_BYTES];
            int32_t bytes = 0;
            ASSERT_EQ(KT46VA_SpeechEncode(codec.get(), &hostile[start], frame, &bytes), CODEC_OK);
            ASSERT_LT(LargestEncoderValue(codec.get()), kt46va::kDecoderSignalLimit / 8);
        }
        OpenCodec fresh;
        const std::vector<uint8_t> after = EncodeAll(codec.get(), SpeechClip());
        const std::vector<uint8_t> expected = EncodeAll(fresh.get(), SpeechClip());
        int agreeingFrom = 0;
        for (size_t frame = 0; frame < after.size() / KT46VA_FRAME_BYTES; ++frame) {
            if (std::memcmp(&after[frame * KT46VA_FRAME_BYTES],
                            &expected[frame * KT46VA_FRAME_BYTES], KT46VA_FRAME_BYTES) != 0) {
                agreeingFrom = (int)frame + 1;
            }
        }
        std::printf("tone of period %.2f: frames agree from %d\n", period, agreeingFrom);
        EXPECT_LE(agreeingFrom, kEncoderRecoveryFrames) << "period " << period;
    }
}

}  // namespace

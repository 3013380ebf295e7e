#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "interface/codec_instance.h"
#include "kt46va32.h"
#include "refused_calls.h"
#include "steady_signals.h"
#include "test_support.h"

using namespace kt46va;
using kt46va_test::ExpectEveryCallRefused;
using kt46va_test::OpenCodec;

namespace {

TEST(CodecApi, OpenGivesAnOpenInstanceAndCloseAcceptsNull) {
    KT46VA_Handle handle = nullptr;
    ASSERT_EQ(KT46VA_CodecOpen(&handle), CODEC_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(handle->statusFlags & FLAG_OPEN, 0u);
    EXPECT_EQ(KT46VA_CodecClose(handle), CODEC_OK);
    EXPECT_EQ(KT46VA_CodecClose(nullptr), CODEC_OK);
}

// Calls on an instance that was never opened are refused without touching anything.
TEST(CodecApi, RefusesAnInstanceThatIsNotOpen) {
    std::vector<unsigned char> storage(sizeof(CodecInstance), 0x5A);
    CodecInstance* instance = reinterpret_cast<CodecInstance*>(storage.data());
    instance->statusFlags = ~FLAG_OPEN;
    const std::vector<unsigned char> before = storage;

    for (KT46VA_Handle handle : {instance, (CodecInstance*)nullptr}) {
        ExpectEveryCallRefused(handle);
    }
    EXPECT_EQ(storage, before);
}

TEST(CodecApi, LostFrameWritesEightySamplesAndCountsTenBytes) {
    OpenCodec codec;
    int16_t samples[KT46VA_FRAME_SAMPLES];
    std::memset(samples, 0x33, sizeof samples);
    int32_t count = 0;
    ASSERT_EQ(KT46VA_SpeechDecode(codec.get(), nullptr, samples, &count), CODEC_OK);
    EXPECT_EQ(count, 10);
    for (int16_t sample : samples) EXPECT_EQ(sample, 0);  // silence right after opening
}

TEST(CodecApi, OutputConversionRoundsHalfToEvenAndLimits) {
    const struct {
        float value;
        int16_t sample;
    } cases[] = {
        {2.5f, 2},
        {3.5f, 4},
        {-2.5f, -2},
        {-3.5f, -4},
        {-0.4f, 0},
        {0.5f, 0},
        {1.5f, 2},
        {-1.6f, -2},
        {2.4999f, 2},
        {32767.4f, 32767},
        {32767.5f, 32767},
        {40000.0f, 32767},
        {-32768.4f, -32768},
        {-40000.0f, -32768},
        {INFINITY, 32767},
        {-INFINITY, -32768},
        {NAN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(RoundToSample(c.value), c.sample) << c.value;
    // The same cases through the conversion of a block, in every lane and in the tail.
    constexpr int kBlock = 7;
    for (const auto& c : cases) {
        for (int at = 0; at < kBlock; ++at) {
            float values[kBlock] = {100.25f, -7.5f, 3.5f, -32769.0f, 0.75f, 12.5f, -0.5f};
            values[at] = c.value;
            int16_t samples[kBlock];
            RoundToSamples(values, samples, kBlock);
            for (int i = 0; i < kBlock; ++i) {
                EXPECT_EQ(samples[i], RoundToSample(values[i])) << c.value << " at " << at;
            }
        }
    }
}

// A block conversion gives what one conversion per value gives, over floats of every
// exponent and sign (every 61st bit pattern).
TEST(CodecApi, BlockOutputConversionMatchesOneByOne) {
    constexpr int kBlock = 80;
    float values[kBlock];
    int16_t samples[kBlock];
    long differing = 0;
    uint64_t bits = 0;
    while (bits < (1ull << 32)) {
        for (float& value : values) {
            const uint32_t pattern = (uint32_t)bits;
            std::memcpy(&value, &pattern, sizeof value);
            bits += 61;
        }
        RoundToSamples(values, samples, kBlock);
        for (int i = 0; i < kBlock; ++i) differing += samples[i] != RoundToSample(values[i]);
    }
    EXPECT_EQ(differing, 0);
}

// Decodes a fixed pseudo-random stream with losses on one instance.
std::vector<int16_t> DecodeStream(KT46VA_Handle handle, uint32_t seed, int frames) {
    std::mt19937 random(seed);
    std::vector<int16_t> out;
    for (int i = 0; i < frames; ++i) {
        uint8_t frame[KT46VA_FRAME_BYTES];
        for (uint8_t& byte : frame) byte = (uint8_t)random();
        int16_t samples[KT46VA_FRAME_SAMPLES];
        int32_t count = 0;
        KT46VA_SpeechDecode(handle, random() % 7 == 0 ? nullptr : frame, samples, &count);
        out.insert(out.end(), samples, samples + KT46VA_FRAME_SAMPLES);
    }
    return out;
}

TEST(CodecApi, DecodeInitGivesTheStateOfAFreshInstance) {
    OpenCodec fresh;
    OpenCodec used;
    DecodeStream(used.get(), 1, 50);
    ASSERT_EQ(KT46VA_DecodeInit(used.get()), CODEC_OK);
    EXPECT_EQ(DecodeStream(used.get(), 2, 50), DecodeStream(fresh.get(), 2, 50));
}

// Decodes the first frames of stream on one instance, losing the frame at lostFrame.
void DecodeFrames(KT46VA_Handle handle, const std::vector<uint8_t>& stream, size_t frames,
                  size_t lostFrame) {
    for (size_t frame = 0; frame < frames; ++frame) {
        int16_t samples[KT46VA_FRAME_SAMPLES];
        int32_t count = 0;
        const uint8_t* bits = frame == lostFrame ? nullptr : &stream[frame * KT46VA_FRAME_BYTES];
        KT46VA_SpeechDecode(handle, bits, samples, &count);
    }
}

// A lost frame in a steady signal leaves the signal limit tracking growth for seconds; a reset
// must forget that as well as the decoder's own memories.
TEST(CodecApi, DecodeInitForgetsTheSignalLimitsRecoveryAfterALoss) {
    const kt46va_test::SteadySignal signal = kt46va_test::SteadySignals().front();
    OpenCodec encoder;
    const std::vector<uint8_t> stream = kt46va_test::EncodeAll(encoder.get(), signal.samples);
    constexpr size_t kFrames = kt46va_test::kSteadyLostFrame + 150;
    ASSERT_GT(stream.size() / KT46VA_FRAME_BYTES, kFrames);

    OpenCodec fresh;
    OpenCodec used;
    DecodeFrames(used.get(), stream, kFrames, kt46va_test::kSteadyLostFrame);
    const SignalLimitState& limit = used.get()->signalLimit;
    ASSERT_EQ(limit.growthFrames, kSustainedGrowthFrames)
        << signal.name << " no longer drives the limit into sustained growth";
    ASSERT_GT(limit.levelBeforeLoss, 0.0f);

    ASSERT_EQ(KT46VA_DecodeInit(used.get()), CODEC_OK);
    EXPECT_EQ(std::memcmp(&used.get()->signalLimit, &fresh.get()->signalLimit,
                          sizeof(SignalLimitState)),
              0);
    EXPECT_EQ(DecodeStream(used.get(), 5, 50), DecodeStream(fresh.get(), 5, 50));
}

TEST(CodecApi, AnInstanceCopiedByteForByteDecodesLikeTheOriginal) {
    OpenCodec original;
    DecodeStream(original.get(), 3, 40);
    CodecInstance* copy = (CodecInstance*)std::malloc(sizeof(CodecInstance));
    std::memcpy(copy, original.get(), sizeof(CodecInstance));
    const std::vector<int16_t> fromCopy = DecodeStream(copy, 4, 40);
    std::memset(copy, 0, sizeof(CodecInstance));  // the original must not depend on the copy
    std::free(copy);
    EXPECT_EQ(DecodeStream(original.get(), 4, 40), fromCopy);
}

}  // namespace

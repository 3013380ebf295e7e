// The companion interface: its standard level is the reference codec bit for bit, and its
// arguments are checked as its header promises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kt46va32.h"
#include "kt46va32ext.h"
#include "test_support.h"

namespace {

TEST(ExtendedCodec, StandardLevelCodesAndDecodesAsTheReference) {
    const std::vector<int16_t> speech = kt46va_test::SpeechClip();
    KT46VA_Handle reference = nullptr;
    KT46VAX_Handle extended = nullptr;
    ASSERT_EQ(KT46VA_CodecOpen(&reference), CODEC_OK);
    ASSERT_EQ(KT46VAX_CodecOpen(&extended, KT46VAX_LEVEL_STANDARD, nullptr, nullptr), CODEC_OK);
    for (size_t at = 0; at + KT46VA_FRAME_SAMPLES <= speech.size(); at += KT46VA_FRAME_SAMPLES) {
        uint8_t expectedFrame[KT46VA_FRAME_BYTES], frame[KT46VA_FRAME_BYTES];
        int16_t expectedSamples[KT46VA_FRAME_SAMPLES], samples[KT46VA_FRAME_SAMPLES];
        int32_t count = 0;
        ASSERT_EQ(KT46VA_SpeechEncode(reference, &speech[at], expectedFrame, &count), CODEC_OK);
        ASSERT_EQ(KT46VAX_SpeechEncode(extended, &speech[at], frame, &count), CODEC_OK);
        ASSERT_EQ(count, KT46VA_FRAME_BYTES);
        ASSERT_EQ(std::vector<uint8_t>(frame, frame + 10),
                  std::vector<uint8_t>(expectedFrame, expectedFrame + 10))
            << "frame " << at / KT46VA_FRAME_SAMPLES;
        // Every seventh frame lost, so that concealment is compared too.
        const bool lost = at / KT46VA_FRAME_SAMPLES % 7 == 3;
        ASSERT_EQ(KT46VA_SpeechDecode(reference, lost ? nullptr : frame, expectedSamples, &count),
                  CODEC_OK);
        ASSERT_EQ(KT46VAX_SpeechDecode(extended, lost ? nullptr : frame, samples, &count),
                  CODEC_OK);
        ASSERT_EQ(std::vector<int16_t>(samples, samples + 80),
                  std::vector<int16_t>(expectedSamples, expectedSamples + 80))
            << "frame " << at / KT46VA_FRAME_SAMPLES;
    }
    KT46VA_CodecClose(reference);
    KT46VAX_CodecClose(extended);
}

// Frames whose LSPs reach the lower bound, so that the decoder warns in each.
std::vector<uint8_t> WarningFrames() {
    const uint8_t edge[KT46VA_FRAME_BYTES] = {0x00, 0x88, 0x00, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> frames;
    for (int i = 0; i < 5; ++i) frames.insert(frames.end(), edge, edge + KT46VA_FRAME_BYTES);
    return frames;
}

void CollectMessage(void* context, const char* message) {
    *static_cast<std::string*>(context) += message;
}

TEST(ExtendedCodec, WarningsGoToTheHandlerAsTheReferencePrintsThem) {
    const std::vector<uint8_t> frames = WarningFrames();
    int16_t samples[KT46VA_FRAME_SAMPLES];
    int32_t count = 0;

    KT46VA_Handle reference = nullptr;
    ASSERT_EQ(KT46VA_CodecOpen(&reference), CODEC_OK);
    testing::internal::CaptureStdout();
    for (size_t at = 0; at < frames.size(); at += KT46VA_FRAME_BYTES) {
        KT46VA_SpeechDecode(reference, &frames[at], samples, &count);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    KT46VA_CodecClose(reference);
    ASSERT_NE(printed.find("warning LSP Low \n"), std::string::npos)
        << "these frames no longer reach the bound, so the test shows nothing";

    std::string handled;
    KT46VAX_Handle extended = nullptr;
    ASSERT_EQ(KT46VAX_CodecOpen(&extended, KT46VAX_LEVEL_STANDARD, CollectMessage, &handled),
              CODEC_OK);
    testing::internal::CaptureStdout();
    for (size_t at = 0; at < frames.size(); at += KT46VA_FRAME_BYTES) {
        KT46VAX_SpeechDecode(extended, &frames[at], samples, &count);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(handled, printed);
    KT46VAX_CodecClose(extended);
}

TEST(ExtendedCodec, OpenRefusesLevelsOutOfRangeAndLeavesTheHandleNull) {
    for (int32_t level : {-1, KT46VAX_LEVEL_COUNT, 1000}) {
        KT46VAX_Handle handle = reinterpret_cast<KT46VAX_Handle>(&level);
        EXPECT_EQ(KT46VAX_CodecOpen(&handle, level, nullptr, nullptr), KT46VAX_ERR_ARGUMENT)
            << level;
        EXPECT_EQ(handle, nullptr) << level;
    }
    EXPECT_EQ(KT46VAX_CodecOpen(nullptr, KT46VAX_LEVEL_STANDARD, nullptr, nullptr),
              KT46VAX_ERR_ARGUMENT);
}

TEST(ExtendedCodec, LevelCanChangeAndABadLevelLeavesItAsItWas) {
    KT46VAX_Handle handle = nullptr;
    ASSERT_EQ(KT46VAX_CodecOpen(&handle, KT46VAX_LEVEL_BEST, nullptr, nullptr), CODEC_OK);
    int32_t level = -1;
    ASSERT_EQ(KT46VAX_GetEncoderLevel(handle, &level), CODEC_OK);
    EXPECT_EQ(level, KT46VAX_LEVEL_BEST);
    EXPECT_EQ(KT46VAX_SetEncoderLevel(handle, KT46VAX_LEVEL_HIGH), CODEC_OK);
    EXPECT_EQ(KT46VAX_SetEncoderLevel(handle, KT46VAX_LEVEL_COUNT), KT46VAX_ERR_ARGUMENT);
    ASSERT_EQ(KT46VAX_GetEncoderLevel(handle, &level), CODEC_OK);
    EXPECT_EQ(level, KT46VAX_LEVEL_HIGH);
    // A reset keeps the level.
    ASSERT_EQ(KT46VAX_EncodeInit(handle), CODEC_OK);
    ASSERT_EQ(KT46VAX_GetEncoderLevel(handle, &level), CODEC_OK);
    EXPECT_EQ(level, KT46VAX_LEVEL_HIGH);
    KT46VAX_CodecClose(handle);
}

TEST(ExtendedCodec, CallsOnAMissingInstanceAreRefusedAndWriteNothing) {
    const int16_t speech[KT46VA_FRAME_SAMPLES] = {};
    uint8_t frame[KT46VA_FRAME_BYTES] = {0xAA};
    int16_t samples[KT46VA_FRAME_SAMPLES] = {7};
    int32_t count = -1, level = -1;
    EXPECT_EQ(KT46VAX_SpeechEncode(nullptr, speech, frame, &count), CODEC_ERR_NOT_OPEN);
    EXPECT_EQ(KT46VAX_SpeechDecode(nullptr, frame, samples, &count), CODEC_ERR_NOT_OPEN);
    EXPECT_EQ(KT46VAX_EncodeInit(nullptr), CODEC_ERR_NOT_OPEN);
    EXPECT_EQ(KT46VAX_DecodeInit(nullptr), CODEC_ERR_NOT_OPEN);
    EXPECT_EQ(KT46VAX_SetEncoderLevel(nullptr, KT46VAX_LEVEL_STANDARD), CODEC_ERR_NOT_OPEN);
    EXPECT_EQ(KT46VAX_GetEncoderLevel(nullptr, &level), CODEC_ERR_NOT_OPEN);
    EXPECT_EQ(KT46VAX_CodecClose(nullptr), CODEC_OK);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(level, -1);
    EXPECT_EQ(frame[0], 0xAA);
    EXPECT_EQ(samples[0], 7);
}

TEST(ExtendedCodec, LevelNamesAndLevelsCorrespond) {
    for (int32_t level = 0; level < KT46VAX_LEVEL_COUNT; ++level) {
        const char* name = KT46VAX_LevelName(level);
        ASSERT_NE(name, nullptr);
        int32_t back = -1;
        EXPECT_EQ(KT46VAX_LevelFromName(name, &back), CODEC_OK) << name;
        EXPECT_EQ(back, level) << name;
    }
    EXPECT_STREQ(KT46VAX_LevelName(KT46VAX_LEVEL_STANDARD), "standard");
    EXPECT_EQ(KT46VAX_LevelName(-1), nullptr);
    EXPECT_EQ(KT46VAX_LevelName(KT46VAX_LEVEL_COUNT), nullptr);
    for (const char* name : {"", "Standard", "best ", "fast", "2"}) {
        int32_t level = -1;
        EXPECT_EQ(KT46VAX_LevelFromName(name, &level), KT46VAX_ERR_ARGUMENT) << name;
        EXPECT_EQ(level, -1) << name;
    }
    int32_t level = -1;
    EXPECT_EQ(KT46VAX_LevelFromName(nullptr, &level), KT46VAX_ERR_ARGUMENT);
}

}  // namespace

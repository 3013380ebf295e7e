#pragma once

// The check shared by the tests of handles that are not open (never opened, closed, null).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kt46va32.h"

namespace kt46va_test {

// Every coding call on handle is refused as not open, and none writes its outputs.
inline void ExpectEveryCallRefused(KT46VA_Handle handle) {
    int16_t samples[KT46VA_FRAME_SAMPLES];
    uint8_t frame[KT46VA_FRAME_BYTES];
    std::memset(samples, 0x11, sizeof samples);
    std::memset(frame, 0x22, sizeof frame);
    int32_t count = -7;
    EXPECT_EQ(KT46VA_EncodeInit(handle), CODEC_ERR_NOT_OPEN);
    EXPECT_EQ(KT46VA_DecodeInit(handle), CODEC_ERR_NOT_OPEN);
    EXPECT_EQ(KT46VA_SpeechEncode(handle, samples, frame, &count), CODEC_ERR_NOT_OPEN);
    EXPECT_EQ(KT46VA_SpeechDecode(handle, frame, samples, &count), CODEC_ERR_NOT_OPEN);
    EXPECT_EQ(KT46VA_SpeechDecode(handle, nullptr, samples, &count), CODEC_ERR_NOT_OPEN);
    EXPECT_EQ(count, -7);
    for (int16_t sample : samples) EXPECT_EQ(sample, 0x1111);
    for (uint8_t byte : frame) EXPECT_EQ(byte, 0x22);
}

}  // namespace kt46va_test

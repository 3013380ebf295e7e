#pragma once

// Helpers shared by the GStreamer element and pipeline tests: the codec driven directly through
// the public interface, to give the frames and samples the elements must produce.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kt46va32.h"
#include "kt46va32ext.h"
#include "test_support.h"

namespace kt46va_gst_test {

constexpr GstClockTime kFrameDuration = 10 * GST_MSECOND;
constexpr GstClockTime kSampleDuration = GST_SECOND / 8000;

// Encodes samples as the encoder element must: a short last frame is padded with silence.
inline std::vector<uint8_t> EncodePadded(const std::vector<int16_t>& samples) {
    std::vector<int16_t> padded = samples;
    padded.resize((samples.size() + KT46VA_FRAME_SAMPLES - 1) / KT46VA_FRAME_SAMPLES *
                  KT46VA_FRAME_SAMPLES);
    kt46va_test::OpenCodec codec;
    return kt46va_test::EncodeAll(codec.get(), padded);
}

// Decodes 10-byte frames with a fresh decoder; a null frame is concealed as lost.
inline std::vector<int16_t> DecodeFrames(const std::vector<const uint8_t*>& frames) {
    kt46va_test::OpenCodec codec;
    std::vector<int16_t> samples;
    for (const uint8_t* frame : frames) {
        int16_t out[KT46VA_FRAME_SAMPLES];
        int32_t count = 0;
        KT46VA_SpeechDecode(codec.get(), frame, out, &count);
        samples.insert(samples.end(), out, out + KT46VA_FRAME_SAMPLES);
    }
    return samples;
}

// Decodes 10-byte frames (a null one lost) through a fresh receiver of the companion library
// with the given concealment, the held frame flushed at the end: the samples the decoder
// element must give with that concealment.
inline std::vector<int16_t> ReceiveFrames(const std::vector<const uint8_t*>& frames,
                                          int32_t concealment) {
    KT46VAX_ReceiverHandle receiver = nullptr;
    EXPECT_EQ(KT46VAX_ReceiverOpen(&receiver, concealment, nullptr, nullptr), CODEC_OK);
    std::vector<int16_t> samples;
    int16_t out[KT46VA_FRAME_SAMPLES];
    int32_t count = 0;
    for (const uint8_t* frame : frames) {
        KT46VAX_ReceiverPush(receiver, frame, out, &count);
        samples.insert(samples.end(), out, out + count);
    }
    do {
        KT46VAX_ReceiverFlush(receiver, out, &count);
        samples.insert(samples.end(), out, out + count);
    } while (count != 0);
    KT46VAX_ReceiverClose(receiver);
    return samples;
}

// Appends the samples held by a buffer of 16-bit little-endian mono audio.
inline void AppendSamples(GstBuffer* buffer, std::vector<int16_t>& samples) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const size_t count = map.size / sizeof(int16_t);
    const size_t start = samples.size();
    samples.resize(start + count);
    for (size_t i = 0; i < count; ++i) {
        samples[start + i] = (int16_t)(map.data[2 * i] | map.data[2 * i + 1] << 8);
    }
    gst_buffer_unmap(buffer, &map);
}

// Runs the tests. GStreamer is started only to run them, so that listing them, as the build
// does, leaves GStreamer's plugin registry alone.
inline int RunTests(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) gst_init(&argc, &argv);
    return RUN_ALL_TESTS();
}

}  // namespace kt46va_gst_test

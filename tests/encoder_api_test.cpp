#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "interface/codec_instance.h"
#include "interface/frame_bitstream.h"
#include "kt46va32.h"
#include "speech_measures.h"
#include "test_support.h"

using namespace kt46va;
using namespace kt46va_test;

namespace {

std::vector<int16_t> Segment(const std::vector<int16_t>& samples, size_t firstFrame,
                             size_t frames) {
    return std::vector<int16_t>(samples.begin() + firstFrame * kFrameLength,
                                samples.begin() + (firstFrame + frames) * kFrameLength);
}

FrameParameters Parameters(const uint8_t* bytes) {
    FrameParameters parameters;
    UnpackFrame(bytes, &parameters);
    return parameters;
}

// Every frame the encoder writes is one a decoder accepts without concealment, and its
// second delay index lies in the range the encoder can produce.
void ExpectValidFrames(const std::vector<uint8_t>& stream) {
    for (size_t start = 0; start < stream.size(); start += kFrameByteCount) {
        const FrameParameters p = Parameters(&stream[start]);
        ASSERT_EQ(p.value[kParamParity], PitchParityBit(p.value[kParamPitch1]))
            << "frame " << start / kFrameByteCount;
        ASSERT_GE(p.value[kParamPitch2], 1) << "frame " << start / kFrameByteCount;
        ASSERT_LE(p.value[kParamPitch2], 30) << "frame " << start / kFrameByteCount;
    }
}

TEST(EncoderApi, WritesTenBytesAndCountsThem) {
    OpenCodec codec;
    const std::vector<int16_t> speech = SpeechClip();
    uint8_t frame[12];
    std::memset(frame, 0xEE, sizeof frame);
    int32_t count = 0;
    ASSERT_EQ(KT46VA_SpeechEncode(codec.get(), speech.data(), frame, &count), CODEC_OK);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(frame[10], 0xEE);  // nothing beyond the frame
    EXPECT_EQ(frame[11], 0xEE);
}

TEST(EncoderApi, FramesOfRealSpeechAreValid) {
    OpenCodec codec;
    ExpectValidFrames(EncodeAll(codec.get(), SpeechClip()));
}

TEST(EncoderApi, TwoInstancesGiveTheSameFrames) {
    const std::vector<int16_t> speech = SpeechClip();
    OpenCodec first;
    OpenCodec second;
    EXPECT_EQ(EncodeAll(first.get(), speech), EncodeAll(second.get(), speech));
}

TEST(EncoderApi, EncodeInitRestartsTheEncoderAndLeavesTheDecoderAlone) {
    const std::vector<int16_t> speech = SpeechClip();
    const std::vector<int16_t> head = Segment(speech, 0, 60);
    const std::vector<int16_t> tail = Segment(speech, 60, 60);

    OpenCodec reference;  // decoder continuing undisturbed
    OpenCodec used;
    const std::vector<uint8_t> stream = EncodeAll(reference.get(), head);
    EncodeAll(used.get(), head);
    const std::vector<int16_t> decodedBefore = DecodeAll(used.get(), stream);
    DecodeAll(reference.get(), stream);

    ASSERT_EQ(KT46VA_EncodeInit(used.get()), CODEC_OK);
    OpenCodec fresh;
    EXPECT_EQ(EncodeAll(used.get(), tail), EncodeAll(fresh.get(), tail));
    // The decoder side goes on as if nothing had happened.
    EXPECT_EQ(DecodeAll(used.get(), stream), DecodeAll(reference.get(), stream));
}

TEST(EncoderApi, InterleavedEncodingAndDecodingDoNotInfluenceEachOther) {
    const std::vector<int16_t> speech = Segment(SpeechClip(), 0, 100);
    OpenCodec encoderOnly;
    const std::vector<uint8_t> expectedFrames = EncodeAll(encoderOnly.get(), speech);
    OpenCodec decoderOnly;
    const std::vector<int16_t> expectedSamples = DecodeAll(decoderOnly.get(), expectedFrames);

    OpenCodec both;
    std::vector<uint8_t> frames;
    std::vector<int16_t> samples;
    for (size_t i = 0; i < speech.size() / kFrameLength; ++i) {
        uint8_t frame[kFrameByteCount];
        int16_t out[kFrameLength];
        int32_t count = 0;
        KT46VA_SpeechEncode(both.get(), &speech[i * kFrameLength], frame, &count);
        KT46VA_SpeechDecode(both.get(), &expectedFrames[i * kFrameByteCount], out, &count);
        frames.insert(frames.end(), frame, frame + kFrameByteCount);
        samples.insert(samples.end(), out, out + kFrameLength);
    }
    EXPECT_EQ(frames, expectedFrames);
    EXPECT_EQ(samples, expectedSamples);
}

// Signals at and beyond the edges of what speech looks like.
struct ExtremeSignal {
    const char* name;
    int16_t (*sample)(int n, std::mt19937& random);
};

const ExtremeSignal kExtremeSignals[] = {
    {"digital silence", [](int, std::mt19937&) -> int16_t { return 0; }},
    {"DC", [](int, std::mt19937&) -> int16_t { return 32767; }},
    {"negative DC", [](int, std::mt19937&) -> int16_t { return -32768; }},
    {"alternating full scale",
     [](int n, std::mt19937&) -> int16_t { return n % 2 ? -32768 : 32767; }},
    {"200 Hz square",
     [](int n, std::mt19937&) -> int16_t { return (n / 20) % 2 ? -32768 : 32767; }},
    {"1 kHz square", [](int n, std::mt19937&) -> int16_t { return (n / 4) % 2 ? -32768 : 32767; }},
    {"single click", [](int n, std::mt19937&) -> int16_t { return n == 4000 ? 32767 : 0; }},
    {"clicks every 20 ms",
     [](int n, std::mt19937&) -> int16_t { return n % 160 == 0 ? -32768 : 0; }},
    {"full-scale white noise",
     [](int, std::mt19937& random) -> int16_t { return (int16_t)(random() & 0xFFFF); }},
};

bool StateIsFinite(const EncoderState& state) {
    static_assert(sizeof(EncoderState) % sizeof(float) == 0);
    const float* values = reinterpret_cast<const float*>(&state);  // the record holds only floats
    for (size_t i = 0; i < sizeof(EncoderState) / sizeof(float); ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

TEST(EncoderApi, ExtremeInputKeepsFramesValidAndTheStateFinite) {
    const std::vector<int16_t> speech = Segment(SpeechClip(), 0, 120);
    OpenCodec clean;
    const double cleanSnr = SynthesisSegmentalSnr(speech, EncodeAll(clean.get(), speech));

    for (const ExtremeSignal& signal : kExtremeSignals) {
        SCOPED_TRACE(signal.name);
        std::mt19937 random(17);
        std::vector<int16_t> input(200 * kFrameLength);
        for (size_t n = 0; n < input.size(); ++n) input[n] = signal.sample((int)n, random);

        OpenCodec codec;
        ExpectValidFrames(EncodeAll(codec.get(), input));
        ASSERT_TRUE(StateIsFinite(codec.get()->encoder));

        // Afterwards the encoder codes speech as well as a fresh one, once it has settled.
        const std::vector<uint8_t> frames = EncodeAll(codec.get(), speech);
        ExpectValidFrames(frames);
        const double snr = SynthesisSegmentalSnr(speech, frames);
        EXPECT_GT(snr, cleanSnr - 1.0);
        ASSERT_TRUE(StateIsFinite(codec.get()->encoder));
    }
}

}  // namespace

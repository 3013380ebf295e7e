#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kt46va32.h"
#include "sha256.h"
#include "speech_measures.h"
#include "test_support.h"

using namespace kt46va_test;

namespace {

// Measured on the bundled clip: 15.6 dB. A fault anywhere in the analysis-by-synthesis
// loop costs several dB; the floor leaves room only for harmless rounding changes.
constexpr double kSegmentalSnrFloorDb = 15.0;

TEST(SpeechQuality, RealSpeechComesBackAboveTheMeasuredFloor) {
    const std::vector<int16_t> speech = SpeechClip();
    OpenCodec codec;
    const std::vector<uint8_t> frames = EncodeAll(codec.get(), speech);
    const double snr = SynthesisSegmentalSnr(speech, frames);
    std::printf("segmental SNR of the synthesis: %.2f dB\n", snr);
    EXPECT_GT(snr, kSegmentalSnrFloorDb);
}

// Any change to the encoded frames or the decoded samples of the clip shows up here.
// Speed work must leave both digests as they are; a change of the output that is meant
// must update them on purpose.
TEST(SpeechQuality, OutputDigestsAreUnchanged) {
    const std::vector<int16_t> speech = SpeechClip();
    OpenCodec codec;
    const std::vector<uint8_t> frames = EncodeAll(codec.get(), speech);
    const std::vector<int16_t> decoded = DecodeAll(codec.get(), frames);
    std::vector<uint8_t> decodedBytes;
    for (int16_t sample : decoded) {
        decodedBytes.push_back((uint8_t)(sample & 0xFF));
        decodedBytes.push_back((uint8_t)((uint16_t)sample >> 8));
    }
    EXPECT_EQ(Sha256(frames.data(), frames.size()),
              "1ddb1f9392c29fa111856264589b13babee5c652ceefbda43c0d5f1001a95c1a");
    EXPECT_EQ(Sha256(decodedBytes.data(), decodedBytes.size()),
              "547a2efc4d5d97245f56e0a2c48f5201ddd767cfe93c7e7748301ccf48fa9c6c");
}

// What the encoder makes of digital silence and of the faintest signals depends on the input
// filter's tiny dither and on each rounding of its memory; the frames of these signals pin
// them, as the clip's digest pins speech.
std::vector<int16_t> SilenceThenTone() {
    std::vector<int16_t> samples(16000, 0);
    for (int n = 0; n < 8000; ++n) {
        samples.push_back((int16_t)std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * n / 8000.0)));
    }
    return samples;
}

std::vector<int16_t> VeryQuietInput() {
    // A 300 Hz tone of peak 2 beside single-step noise: barely more than the dither.
    std::vector<int16_t> samples(16000);
    uint32_t state = 12345;
    for (int n = 0; n < 16000; ++n) {
        state = state * 1103515245u + 12345u;
        const int step = (int)(state >> 30) - 1;  // -1, 0, 1 or 2
        samples[n] = (int16_t)(std::lround(2.0 * std::sin(2.0 * M_PI * 300.0 * n / 8000.0)) +
                               (step > 1 ? 0 : step));
    }
    return samples;
}

TEST(SpeechQuality, FramesOfSilenceAndFaintInputAreUnchanged) {
    const struct {
        const char* name;
        std::vector<int16_t> samples;
        const char* framesDigest;
    } cases[] = {
        {"silence then a tone", SilenceThenTone(),
         "fdd3eb036faaa4445f8431bf92ec4eed97f8d7f605a8f1373254bfd5dac3a167"},
        {"very quiet input", VeryQuietInput(),
         "d9ba4f4d661eadd7347c95c415253d33b0f8c90e1e4ad662506ae66ef5da6d7f"},
    };
    for (const auto& c : cases) {
        OpenCodec codec;
        const std::vector<uint8_t> frames = EncodeAll(codec.get(), c.samples);
        EXPECT_EQ(Sha256(frames.data(), frames.size()), c.framesDigest) << c.name;
    }
}

TEST(SpeechQuality, DigestOfAKnownMessage) {
    const std::string message = "abc";
    EXPECT_EQ(Sha256((const uint8_t*)message.data(), message.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace

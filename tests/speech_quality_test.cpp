#include <gtest/gtest.h>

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

TEST(SpeechQuality, DigestOfAKnownMessage) {
    const std::string message = "abc";
    EXPECT_EQ(Sha256((const uint8_t*)message.data(), message.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace

// An hour of audio through one instance, as a long call on a media server: speech at every
// level up to hard clipping, digital silence, noise, and bursts of lost frames. The codec
// must never fall silent for good, never hold a value that is not finite, and decode the
// last minutes as well as the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "kt46va32.h"
#include "state_bounds.h"
#include "test_support.h"

using namespace kt46va_test;

namespace {

constexpr int kFramesPerMinute = 60 * 8000 / KT46VA_FRAME_SAMPLES;
constexpr int kMinutes = 61;
// The frame decoded by call n covers input samples from half a frame before frame n.
constexpr int kCodecDelay = KT46VA_FRAME_SAMPLES / 2;

enum class Kind : uint8_t { kSilence, kNoise, kSpeech, kClippedSpeech };

// Makes the input a segment at a time: speech cut from the clip at a level of -12 to
// +12 dB (clipped above full scale), digital silence, or white noise at any level.
class HourOfAudio {
public:
    explicit HourOfAudio(const std::vector<int16_t>& clip) : clip_(clip), random_(2026) {}

    void Next(int16_t* samples, Kind* kinds) {
        for (int i = 0; i < KT46VA_FRAME_SAMPLES; ++i) {
            if (left_ == 0) StartSegment();
            --left_;
            if (kind_ == Kind::kSilence) {
                samples[i] = 0;
            } else if (kind_ == Kind::kNoise) {
                samples[i] = (int16_t)std::lrint(
                    std::clamp(noiseLevel_ * normal_(random_), -32768.0, 32767.0));
            } else {
                const double value = gain_ * clip_[clipAt_++ % clip_.size()];
                samples[i] = (int16_t)std::lrint(std::clamp(value, -32768.0, 32767.0));
            }
            kinds[i] = kind_;
        }
    }

private:
    void StartSegment() {
        const int choice = (int)(random_() % 10);
        if (choice < 2) {
            kind_ = Kind::kSilence;
            left_ = 1600 + (int)(random_() % 24000);
        } else if (choice < 3) {
            kind_ = Kind::kNoise;
            noiseLevel_ = std::pow(10.0, 1.0 + 3.5 * uniform_(random_));
            left_ = 4000 + (int)(random_() % 12000);
        } else {
            gain_ = std::pow(10.0, (24.0 * uniform_(random_) - 12.0) / 20.0);
            kind_ = gain_ > 1.5 ? Kind::kClippedSpeech : Kind::kSpeech;
            clipAt_ = random_() % clip_.size();
            left_ = 16000 + (int)(random_() % 32000);
        }
    }

    const std::vector<int16_t>& clip_;
    std::mt19937 random_;
    std::normal_distribution<double> normal_;
    std::uniform_real_distribution<double> uniform_;
    Kind kind_ = Kind::kSilence;
    int left_ = 0;
    double gain_ = 1.0, noiseLevel_ = 0.0;
    size_t clipAt_ = 0;
};

// How well one minute of speech frames decoded: segmental SNR of the output against the
// input, and the energy of the output over that of the input, in dB.
struct MinuteQuality {
    double snrSum = 0.0, inputEnergy = 0.0, outputEnergy = 0.0;
    int frames = 0;
    double SegmentalSnr() const { return snrSum / frames; }
    double EnergyRatio() const { return 10.0 * std::log10(outputEnergy / inputEnergy); }
};

TEST(LongRun, AnHourOfMixedAudioOnOneInstanceStaysAsGoodAsAtTheStart) {
    const std::vector<int16_t> clip = SpeechClip();
    ASSERT_FALSE(clip.empty());
    HourOfAudio audio(clip);
    std::mt19937 losses(7);
    OpenCodec codec;
    std::vector<MinuteQuality> minutes(kMinutes);
    std::vector<int16_t> input(kCodecDelay + KT46VA_FRAME_SAMPLES, 0);
    std::vector<Kind> kinds(kCodecDelay + KT46VA_FRAME_SAMPLES, Kind::kSilence);
    int lostLeft = 0, receivedInARow = 0;
    float largestDecoder = 0.0f, largestEncoder = 0.0f;
    for (int frame = 0; frame < kMinutes * kFramesPerMinute; ++frame) {
        // Keep the last half frame of the previous input: it is what this call decodes.
        std::copy(input.end() - kCodecDelay, input.end(), input.begin());
        std::copy(kinds.end() - kCodecDelay, kinds.end(), kinds.begin());
        audio.Next(&input[kCodecDelay], &kinds[kCodecDelay]);

        uint8_t bits[KT46VA_FRAME_BYTES];
        int16_t output[KT46VA_FRAME_SAMPLES];
        int32_t count = 0;
        ASSERT_EQ(KT46VA_SpeechEncode(codec.get(), &input[kCodecDelay], bits, &count), CODEC_OK);
        // One burst of 1 to 12 lost frames every 2 seconds on average.
        if (lostLeft == 0 && losses() % 200 == 0) lostLeft = 1 + (int)(losses() % 12);
        const bool lost = lostLeft > 0;
        if (lost) --lostLeft;
        ASSERT_EQ(KT46VA_SpeechDecode(codec.get(), lost ? nullptr : bits, output, &count),
                  CODEC_OK);
        largestDecoder = std::max(largestDecoder, LargestDecoderSignal(codec.get()));
        largestEncoder = std::max(largestEncoder, LargestEncoderValue(codec.get()));
        ASSERT_TRUE(std::isfinite(largestDecoder) && std::isfinite(largestEncoder))
            << "frame " << frame;

        receivedInARow = lost ? 0 : receivedInARow + 1;
        const bool speech = std::all_of(kinds.begin(), kinds.end() - kCodecDelay,
                                        [](Kind kind) { return kind == Kind::kSpeech; });
        if (!speech || receivedInARow < 4) continue;
        double signal = 0.0, error = 0.0, decoded = 0.0;
        for (int i = 0; i < KT46VA_FRAME_SAMPLES; ++i) {
            signal += (double)input[i] * input[i];
            error += ((double)input[i] - output[i]) * ((double)input[i] - output[i]);
            decoded += (double)output[i] * output[i];
        }
        if (signal < KT46VA_FRAME_SAMPLES * 300.0 * 300.0) continue;  // pauses in the speech
        MinuteQuality& minute = minutes[frame / kFramesPerMinute];
        minute.snrSum += std::clamp(10.0 * std::log10(signal / (error + 1.0)), -10.0, 40.0);
        minute.inputEnergy += signal;
        minute.outputEnergy += decoded;
        ++minute.frames;
    }

    // Clipped speech and loud noise are legitimate input: the decoder's limit never acts.
    std::printf("largest value in the decoder's signals %.0f, in the encoder's state %.0f\n",
                largestDecoder, largestEncoder);
    EXPECT_LT(largestDecoder, kt46va::kDecoderSignalLimit / 8);
    EXPECT_LT(largestEncoder, kt46va::kDecoderSignalLimit / 8);
    for (int m = 0; m < kMinutes; ++m) {
        std::printf("minute %2d: %4d speech frames, segmental SNR %5.2f dB, energy %+5.2f dB\n", m,
                    minutes[m].frames, minutes[m].SegmentalSnr(), minutes[m].EnergyRatio());
        // Every minute holds speech, and it is heard: never silent for good.
        ASSERT_GT(minutes[m].frames, 500) << "minute " << m;
        EXPECT_GT(minutes[m].EnergyRatio(), -3.0) << "minute " << m;
        EXPECT_GT(minutes[m].SegmentalSnr(), 0.0) << "minute " << m;
    }
    auto average = [&](int first, int count, double (MinuteQuality::*measure)() const) {
        double sum = 0.0;
        for (int m = first; m < first + count; ++m) sum += (minutes[m].*measure)();
        return sum / count;
    };
    const double snrFirst = average(0, 5, &MinuteQuality::SegmentalSnr);
    const double snrLast = average(kMinutes - 5, 5, &MinuteQuality::SegmentalSnr);
    const double energyFirst = average(0, 5, &MinuteQuality::EnergyRatio);
    const double energyLast = average(kMinutes - 5, 5, &MinuteQuality::EnergyRatio);
    std::printf("first 5 minutes: %.2f dB, %+.2f dB; last 5 minutes: %.2f dB, %+.2f dB\n", snrFirst,
                energyFirst, snrLast, energyLast);
    EXPECT_NEAR(snrLast, snrFirst, 0.5);
    EXPECT_NEAR(energyLast, energyFirst, 0.5);
}

}  // namespace

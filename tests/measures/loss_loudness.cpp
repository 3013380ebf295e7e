// How loud the decoder's output gets after lost frames, measured through the public interface
// only, so that the program measures any build of the library (LD_LIBRARY_PATH chooses one).
//
// Usage: loss_loudness                  per second, the output RMS of steady signals decoded
//                                       without losses and with frame 26 lost
//        loss_loudness --speech N WAV...  each recording decoded with random losses of 5, 10,
//                                       20 and 50 % of the frames, N patterns each: one line
//                                       per decode with the digest of its samples, for
//                                       comparing two builds
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kt46va32.h"
#include "sha256.h"
#include "steady_signals.h"
#include "test_support.h"

namespace {

using Samples = std::vector<int16_t>;

std::vector<uint8_t> Encode(const Samples& samples) {
    kt46va_test::OpenCodec codec;
    return kt46va_test::EncodeAll(codec.get(), samples);
}

int FullScaleSamples(const Samples& samples) {
    int count = 0;
    for (int16_t sample : samples) count += sample == 32767 || sample == -32768;
    return count;
}

void PrintLoudness() {
    for (const kt46va_test::SteadySignal& signal : kt46va_test::SteadySignals()) {
        const std::vector<uint8_t> stream = Encode(signal.samples);
        std::vector<bool> lost(stream.size() / KT46VA_FRAME_BYTES, false);
        const Samples lossless = kt46va_test::DecodeWithLosses(stream, lost);
        lost[kt46va_test::kSteadyLostFrame] = true;
        const Samples oneLost = kt46va_test::DecodeWithLosses(stream, lost);
        const std::vector<double> expected = kt46va_test::RmsPerSecond(lossless);
        const std::vector<double> measured = kt46va_test::RmsPerSecond(oneLost);
        std::printf("%s, frame %d lost: full-scale samples %d (lossless %d)\n", signal.name,
                    kt46va_test::kSteadyLostFrame, FullScaleSamples(oneLost),
                    FullScaleSamples(lossless));
        std::printf("second  lossless RMS  one lost RMS  ratio\n");
        for (size_t s = 0; s < expected.size(); ++s) {
            std::printf("%6zu  %12.0f  %12.0f  %5.2f\n", s, expected[s], measured[s],
                        measured[s] / expected[s]);
        }
    }
}

void PrintSpeechDigests(int patterns, int count, char** paths) {
    const double rates[] = {0.05, 0.10, 0.20, 0.50};
    for (int i = 0; i < count; ++i) {
        Samples speech = kt46va_test::ReadWav(paths[i]);
        speech.resize(speech.size() / KT46VA_FRAME_SAMPLES * KT46VA_FRAME_SAMPLES);
        const std::vector<uint8_t> stream = Encode(speech);
        const std::string name = std::string(paths[i]).substr(std::string(paths[i]).rfind('/') + 1);
        for (double rate : rates) {
            for (int pattern = 0; pattern < patterns; ++pattern) {
                std::mt19937 random((uint32_t)(pattern * 1000 + rate * 100));
                std::bernoulli_distribution loses(rate);
                std::vector<bool> lost(stream.size() / KT46VA_FRAME_BYTES);
                for (size_t frame = 0; frame < lost.size(); ++frame) lost[frame] = loses(random);
                const Samples out = kt46va_test::DecodeWithLosses(stream, lost);
                std::printf(
                    "%s %.2f %d %s\n", name.c_str(), rate, pattern,
                    kt46va_test::Sha256((const uint8_t*)out.data(), out.size() * 2).c_str());
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--speech") == 0) {
        PrintSpeechDigests(std::atoi(argv[2]), argc - 3, argv + 3);
    } else {
        PrintLoudness();
    }
    return 0;
}

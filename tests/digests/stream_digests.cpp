// Prints SHA-256 digests of what the codec makes of many signals: the encoded frames, the
// samples decoded from them, the samples decoded with frames lost, and the samples decoded from
// random frames; and the frames of each higher encoder level (through the companion library)
// with the samples decoded from them. Two builds that print the same lines code every one of these signals alike,
// so the lines compare builds for different processors or before and after a change.
//
// Usage: stream_digests [WAV...]   (the WAV files are 16-bit mono at 8000 Hz)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kt46va32.h"
#include "kt46va32ext.h"
#include "sha256.h"
#include "test_support.h"

namespace {

using Samples = std::vector<int16_t>;

// A fixed pseudo-random sequence, so that every build sees the same noise and losses.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

std::string DigestOfSamples(const Samples& samples) {
    std::vector<uint8_t> bytes;
    for (int16_t sample : samples) {
        bytes.push_back((uint8_t)(sample & 0xFF));
        bytes.push_back((uint8_t)((uint16_t)sample >> 8));
    }
    return kt46va_test::Sha256(bytes.data(), bytes.size());
}

// Decodes the stream, losing frames in bursts of one to three about one time in eight.
Samples DecodeWithLosses(KT46VA_Handle codec, const std::vector<uint8_t>& stream) {
    Lcg random{12345};
    Samples out;
    int lostToCome = 0;
    for (size_t start = 0; start + KT46VA_FRAME_BYTES <= stream.size();
         start += KT46VA_FRAME_BYTES) {
        if (lostToCome == 0 && random.Next() % 24 == 0) lostToCome = 1 + random.Next() % 3;
        const bool lost = lostToCome > 0;
        if (lost) --lostToCome;
        int16_t samples[KT46VA_FRAME_SAMPLES];
        int32_t count = 0;
        KT46VA_SpeechDecode(codec, lost ? nullptr : &stream[start], samples, &count);
        out.insert(out.end(), samples, samples + KT46VA_FRAME_SAMPLES);
    }
    return out;
}

void PrintLevelDigests(const std::string& name, Samples speech);

void PrintDigests(const std::string& name, Samples speech) {
    speech.resize(speech.size() / KT46VA_FRAME_SAMPLES * KT46VA_FRAME_SAMPLES);
    KT46VA_Handle codec = nullptr;
    if (KT46VA_CodecOpen(&codec) != CODEC_OK) return;
    const std::vector<uint8_t> stream = kt46va_test::EncodeAll(codec, speech);
    const Samples decoded = kt46va_test::DecodeAll(codec, stream);
    KT46VA_DecodeInit(codec);
    const Samples lossy = DecodeWithLosses(codec, stream);
    std::printf("%s frames %s\n", name.c_str(),
                kt46va_test::Sha256(stream.data(), stream.size()).c_str());
    std::printf("%s decoded %s\n", name.c_str(), DigestOfSamples(decoded).c_str());
    std::printf("%s lossy %s\n", name.c_str(), DigestOfSamples(lossy).c_str());
    KT46VA_CodecClose(codec);
    PrintLevelDigests(name, speech);
}

// The higher levels search much longer: their digests cover the first two seconds.
constexpr size_t kLevelSamples = 8000 * 2;

void PrintLevelDigests(const std::string& name, Samples speech) {
    speech.resize(std::min(speech.size(), kLevelSamples) / KT46VA_FRAME_SAMPLES *
                  KT46VA_FRAME_SAMPLES);
    for (int32_t level = KT46VAX_LEVEL_HIGH; level < KT46VAX_LEVEL_COUNT; ++level) {
        KT46VAX_Handle codec = nullptr;
        auto ignore = [](void*, const char*) {};
        if (KT46VAX_CodecOpen(&codec, level, ignore, nullptr) != CODEC_OK) return;
        std::vector<uint8_t> stream;
        Samples decoded;
        for (size_t start = 0; start < speech.size(); start += KT46VA_FRAME_SAMPLES) {
            uint8_t frame[KT46VA_FRAME_BYTES];
            int16_t samples[KT46VA_FRAME_SAMPLES];
            int32_t count = 0;
            KT46VAX_SpeechEncode(codec, &speech[start], frame, &count);
            KT46VAX_SpeechDecode(codec, frame, samples, &count);
            stream.insert(stream.end(), frame, frame + KT46VA_FRAME_BYTES);
            decoded.insert(decoded.end(), samples, samples + KT46VA_FRAME_SAMPLES);
        }
        const char* levelName = KT46VAX_LevelName(level);
        std::printf("%s frames-%s %s\n", name.c_str(), levelName,
                    kt46va_test::Sha256(stream.data(), stream.size()).c_str());
        std::printf("%s decoded-%s %s\n", name.c_str(), levelName,
                    DigestOfSamples(decoded).c_str());
        KT46VAX_CodecClose(codec);
    }
}

void PrintRandomFrameDigest() {
    Lcg random{777};
    std::vector<uint8_t> stream(KT46VA_FRAME_BYTES * 1000);
    for (uint8_t& byte : stream) byte = (uint8_t)random.Next();
    KT46VA_Handle codec = nullptr;
    if (KT46VA_CodecOpen(&codec) != CODEC_OK) return;
    std::printf("random-frames decoded %s\n",
                DigestOfSamples(kt46va_test::DecodeAll(codec, stream)).c_str());
    KT46VA_DecodeInit(codec);
    std::printf("random-frames lossy %s\n",
                DigestOfSamples(DecodeWithLosses(codec, stream)).c_str());
    KT46VA_CodecClose(codec);
}

constexpr int kSyntheticSamples = 8000 * 4;

Samples Tone(double hertz, double amplitude) {
    Samples samples(kSyntheticSamples);
    for (int n = 0; n < kSyntheticSamples; ++n) {
        samples[n] = (int16_t)std::lround(amplitude * std::sin(2.0 * M_PI * hertz * n / 8000.0));
    }
    return samples;
}

Samples Noise(int amplitude) {
    Lcg random{99};
    Samples samples(kSyntheticSamples);
    for (int16_t& sample : samples) {
        sample = (int16_t)((int)(random.Next() % (2 * amplitude + 1)) - amplitude);
    }
    return samples;
}

// Full-scale square wave with silent gaps: clipping, steps and restarts from silence.
Samples SquareBursts() {
    Samples samples(kSyntheticSamples, 0);
    for (int n = 0; n < kSyntheticSamples; ++n) {
        if ((n / 2000) % 2 == 0) samples[n] = (n / 20) % 2 ? 32767 : -32768;
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string name = path.substr(path.find_last_of('/') + 1);
        PrintDigests(name, kt46va_test::ReadWav(path));
    }
    PrintDigests("silence", Samples(kSyntheticSamples, 0));
    PrintDigests("noise-full-scale", Noise(32767));
    PrintDigests("noise-quiet", Noise(30));
    PrintDigests("tone-440-loud", Tone(440.0, 30000.0));
    PrintDigests("tone-3000-full-scale", Tone(3000.0, 32767.0));
    PrintDigests("tone-150-quiet", Tone(150.0, 200.0));
    PrintDigests("square-bursts", SquareBursts());
    PrintRandomFrameDigest();
    return 0;
}

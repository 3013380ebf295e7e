// The work of the Python module's roundtrip at 8000 Hz without loss, done straight on the C
// interface, to measure what the module adds. Each thread opens its own instance and passes the
// whole signal through the encoder and the decoder, frame by frame, keeping the decoded speech
// aligned with the input as the module does.
//
// Usage: roundtrip_reference SAMPLES.raw THREADS REPEATS [OUT.raw]
// SAMPLES.raw holds 16-bit little-endian samples at 8000 Hz. Prints the shortest wall time of
// REPEATS runs in seconds; OUT.raw receives the speech one thread heard, to check that the work
// is the module's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "kt46va32.h"

namespace {

constexpr std::size_t kFrameSamples = KT46VA_FRAME_SAMPLES;
constexpr std::size_t kCodecDelaySamples = 40;

std::vector<std::int16_t> ReadSamples(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto low = static_cast<std::uint8_t>(bytes[2 * i]);
        auto high = static_cast<std::uint8_t>(bytes[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(low | high << 8);
    }
    return samples;
}

// Decoded sample i of frame k stands for input sample 80 k + i - 40.
std::vector<std::int16_t> Roundtrip(const std::vector<std::int16_t>& input) {
    std::size_t frameCount = (input.size() + kCodecDelaySamples + kFrameSamples - 1) / kFrameSamples;
    std::vector<std::int16_t> speech(input);
    speech.resize(frameCount * kFrameSamples, 0);
    std::vector<std::int16_t> decoded(speech.size());
    KT46VA_Handle codec = nullptr;
    if (KT46VA_CodecOpen(&codec) != CODEC_OK) {
        std::exit(1);
    }
    std::uint8_t frame[KT46VA_FRAME_BYTES];
    std::int32_t byteCount = 0;
    for (std::size_t k = 0; k < frameCount; ++k) {
        KT46VA_SpeechEncode(codec, &speech[k * kFrameSamples], frame, &byteCount);
        KT46VA_SpeechDecode(codec, frame, &decoded[k * kFrameSamples], &byteCount);
    }
    KT46VA_CodecClose(codec);
    auto start = decoded.begin() + kCodecDelaySamples;
    return {start, start + static_cast<std::ptrdiff_t>(input.size())};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: roundtrip_reference SAMPLES.raw THREADS REPEATS [OUT.raw]\n");
        return 2;
    }
    const std::vector<std::int16_t> input = ReadSamples(argv[1]);
    const int threads = std::max(1, std::atoi(argv[2]));
    const int repeats = std::max(1, std::atoi(argv[3]));
    std::vector<std::vector<std::int16_t>> heard(static_cast<std::size_t>(threads));
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (auto& result : heard) {
            workers.emplace_back([&input, &result] { result = Roundtrip(input); });
        }
        for (auto& worker : workers) {
            worker.join();
        }
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    if (argc > 4) {
        std::ofstream out(argv[4], std::ios::binary);
        for (std::int16_t sample : heard[0]) {
            auto value = static_cast<std::uint16_t>(sample);
            char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
            out.write(bytes, 2);
        }
    }
    std::printf("%.6f\n", best);
    return 0;
}

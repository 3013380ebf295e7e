// Per-frame cost of encoding and decoding real speech, and the memory of one instance.
// One frame is 10 ms of audio, so 1 ms per frame would be ten times real time on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "interface/codec_instance.h"
#include "kt46va32.h"
#include "test_support.h"

namespace {

void BM_EncodeFrame(benchmark::State& state) {
    const std::vector<int16_t> speech = kt46va_test::SpeechClip();
    const size_t frames = speech.size() / KT46VA_FRAME_SAMPLES;
    kt46va_test::OpenCodec codec;
    uint8_t frame[KT46VA_FRAME_BYTES];
    int32_t count = 0;
    size_t next = 0;
    for (auto _ : state) {
        KT46VA_SpeechEncode(codec.get(), &speech[next * KT46VA_FRAME_SAMPLES], frame, &count);
        benchmark::DoNotOptimize(frame);
        next = (next + 1) % frames;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["instance_bytes"] = sizeof(kt46va::CodecInstance);
}
BENCHMARK(BM_EncodeFrame);

void BM_DecodeFrame(benchmark::State& state) {
    const std::vector<int16_t> speech = kt46va_test::SpeechClip();
    kt46va_test::OpenCodec encoder;
    const std::vector<uint8_t> stream = kt46va_test::EncodeAll(encoder.get(), speech);
    const size_t frames = stream.size() / KT46VA_FRAME_BYTES;
    const bool lostFrames = state.range(0) != 0;
    kt46va_test::OpenCodec codec;
    int16_t samples[KT46VA_FRAME_SAMPLES];
    int32_t count = 0;
    size_t next = 0;
    for (auto _ : state) {
        const uint8_t* frame = lostFrames ? nullptr : &stream[next * KT46VA_FRAME_BYTES];
        KT46VA_SpeechDecode(codec.get(), frame, samples, &count);
        benchmark::DoNotOptimize(samples);
        next = (next + 1) % frames;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFrame)->Arg(0)->ArgName("lost");
BENCHMARK(BM_DecodeFrame)->Arg(1)->ArgName("lost");

}  // namespace

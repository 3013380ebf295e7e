// Instances share nothing: one instance per thread, all threads at once, gives every thread
// exactly the frames and samples that the same work gives when done alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "kt46va32.h"
#include "test_support.h"

using namespace kt46va_test;

namespace {

constexpr int kFramesPerThread = 2000;

struct CodedWork {
    std::vector<uint8_t> frames;
    std::vector<int16_t> samples;
};

// Each worker codes its own signal: the clip from its own starting point at its own gain,
// and decodes it with its own pattern of lost frames.
CodedWork CodeOwnSpeech(const std::vector<int16_t>& clip, int worker) {
    CodedWork work;
    OpenCodec codec;
    const size_t offset = (size_t)worker * 4003 * KT46VA_FRAME_SAMPLES / 7;
    const int gain = 1 + worker % 4;
    for (int frame = 0; frame < kFramesPerThread; ++frame) {
        int16_t input[KT46VA_FRAME_SAMPLES];
        for (int i = 0; i < KT46VA_FRAME_SAMPLES; ++i) {
            const int value =
                gain * clip[(offset + frame * KT46VA_FRAME_SAMPLES + i) % clip.size()];
            input[i] = (int16_t)std::clamp(value, -32768, 32767);
        }
        uint8_t bits[KT46VA_FRAME_BYTES];
        int16_t output[KT46VA_FRAME_SAMPLES];
        int32_t count = 0;
        EXPECT_EQ(KT46VA_SpeechEncode(codec.get(), input, bits, &count), CODEC_OK);
        const bool lost = frame % (7 + worker) == 3;
        EXPECT_EQ(KT46VA_SpeechDecode(codec.get(), lost ? nullptr : bits, output, &count),
                  CODEC_OK);
        work.frames.insert(work.frames.end(), bits, bits + KT46VA_FRAME_BYTES);
        work.samples.insert(work.samples.end(), output, output + KT46VA_FRAME_SAMPLES);
    }
    return work;
}

TEST(Threads, EachInstanceCodesAsItWouldAlone) {
    const int workers = (int)std::max(2u, std::thread::hardware_concurrency());
    const std::vector<int16_t> clip = SpeechClip();
    ASSERT_FALSE(clip.empty());

    std::vector<CodedWork> alone;
    for (int worker = 0; worker < workers; ++worker) alone.push_back(CodeOwnSpeech(clip, worker));

    std::vector<CodedWork> together(workers);
    std::latch start(workers);
    std::vector<std::thread> threads;
    for (int worker = 0; worker < workers; ++worker) {
        threads.emplace_back([&, worker] {
            start.arrive_and_wait();
            together[worker] = CodeOwnSpeech(clip, worker);
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int worker = 0; worker < workers; ++worker) {
        EXPECT_EQ(together[worker].frames, alone[worker].frames) << "thread " << worker;
        EXPECT_EQ(together[worker].samples, alone[worker].samples) << "thread " << worker;
    }
    // The workers' signals differ, so equal results are not the same result repeated.
    EXPECT_NE(alone[0].frames, alone[1].frames);
}

}  // namespace

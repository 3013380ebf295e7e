// Codes the bundled speech clip, for counting instructions per frame with callgrind (see
// bench/instructions). Usage: frame_loop encode|decode|conceal [REPEATS]
// The clip is always encoded first and then decoded, every second frame lost for "conceal".
// Under callgrind started with --collect-atstart=no, only the calls of the chosen kind are
// counted; the program prints how many there were.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kt46va32.h"
#include "test_support.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "encode" && mode != "decode" && mode != "conceal") {
        std::fprintf(stderr, "usage: frame_loop encode|decode|conceal [REPEATS]\n");
        return 2;
    }
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 1;
    const std::vector<int16_t> speech = kt46va_test::SpeechClip();
    if (speech.empty()) {
        std::fprintf(stderr, "frame_loop: the speech clip could not be read\n");
        return 1;
    }
    kt46va_test::OpenCodec codec;
    std::vector<uint8_t> stream;
    long counted = 0;
    for (int r = 0; r < repeats; ++r) {
        for (size_t start = 0; start < speech.size(); start += KT46VA_FRAME_SAMPLES) {
            uint8_t frame[KT46VA_FRAME_BYTES];
            int32_t count = 0;
            if (mode == "encode") CALLGRIND_TOGGLE_COLLECT;
            KT46VA_SpeechEncode(codec.get(), &speech[start], frame, &count);
            if (mode == "encode") CALLGRIND_TOGGLE_COLLECT;
            if (r == 0) stream.insert(stream.end(), frame, frame + KT46VA_FRAME_BYTES);
        }
        if (mode == "encode") counted += (long)(speech.size() / KT46VA_FRAME_SAMPLES);
    }
    for (int r = 0; mode != "encode" && r < repeats; ++r) {
        for (size_t i = 0; i * KT46VA_FRAME_BYTES < stream.size(); ++i) {
            int16_t samples[KT46VA_FRAME_SAMPLES];
            int32_t count = 0;
            // A lost frame follows a decoded one, as on a channel with scattered losses.
            const bool lost = mode == "conceal" && i % 2 == 1;
            const bool measured = mode == "decode" || lost;
            if (measured) CALLGRIND_TOGGLE_COLLECT;
            KT46VA_SpeechDecode(codec.get(), lost ? nullptr : &stream[i * KT46VA_FRAME_BYTES],
                                samples, &count);
            if (measured) CALLGRIND_TOGGLE_COLLECT;
            counted += measured;
        }
    }
    std::printf("%ld\n", counted);
    return 0;
}

// How soon the decoder agrees with a fresh one after crafted frames, measured against how soon
// it does after a legitimate history, on the same passage of speech.
//
// Usage: crafted_recovery WAV...
// Passages: each recording from its start and from every further second with at least three
// seconds left. For each, the frames after which the decoder's samples agree with a fresh
// decoder's within +-1 and bit for bit: after a legitimate history (the recording's own frames
// before the passage, or any other recording decoded first; the worst of them), and after 1 to
// 40, 50, 100 and 1000 crafted frames (the worst of them).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crafted_frames.h"
#include "kt46va32.h"
#include "test_support.h"

namespace {

using namespace kt46va_test;

struct Recovery {
    int withinOne = 0;
    int exact = 0;
};

void Worst(Recovery* worst, const std::vector<int16_t>& samples,
           const std::vector<int16_t>& expected) {
    worst->withinOne = std::max(worst->withinOne, FramesUntilAgreement(samples, expected, 1));
    worst->exact = std::max(worst->exact, FramesUntilAgreement(samples, expected, 0));
}

std::vector<uint8_t> EncodedRecording(const char* path) {
    std::vector<int16_t> speech = ReadWav(path);
    speech.resize(speech.size() / KT46VA_FRAME_SAMPLES * KT46VA_FRAME_SAMPLES);
    OpenCodec codec;
    return EncodeAll(codec.get(), speech);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::vector<uint8_t>> streams;
    for (int i = 1; i < argc; ++i) streams.push_back(EncodedRecording(argv[i]));
    std::vector<int> craftedCounts;
    for (int count = 1; count <= 40; ++count) craftedCounts.push_back(count);
    for (int count : {50, 100, 1000}) craftedCounts.push_back(count);
    const std::vector<uint8_t> crafted = RunawayPitchFrame();

    std::printf(
        "passage               legitimate history   crafted frames       crafted - legitimate\n");
    std::printf(
        "                      within 1   exact     within 1   exact     within 1   exact\n");
    Recovery worstExcess = {-1000, -1000};
    Recovery worstLegitimate;
    Recovery worstCrafted;
    constexpr size_t kSecond = 100 * KT46VA_FRAME_BYTES;
    for (size_t p = 0; p < streams.size(); ++p) {
        for (size_t start = 0; start == 0 || start + 3 * kSecond <= streams[p].size();
             start += kSecond) {
            const std::vector<uint8_t> before(streams[p].begin(), streams[p].begin() + start);
            const std::vector<uint8_t> passage(streams[p].begin() + start, streams[p].end());
            OpenCodec fresh;
            const std::vector<int16_t> expected = DecodeAll(fresh.get(), passage);
            Recovery legitimate;
            for (size_t h = 0; h < streams.size(); ++h) {
                if (h == p && start == 0) continue;
                OpenCodec codec;
                DecodeAll(codec.get(), h == p ? before : streams[h]);
                Worst(&legitimate, DecodeAll(codec.get(), passage), expected);
            }
            Recovery afterCrafted;
            for (int count : craftedCounts) {
                OpenCodec codec;
                for (int n = 0; n < count; ++n) DecodeAll(codec.get(), crafted);
                Worst(&afterCrafted, DecodeAll(codec.get(), passage), expected);
            }
            const Recovery excess = {afterCrafted.withinOne - legitimate.withinOne,
                                     afterCrafted.exact - legitimate.exact};
            worstExcess.withinOne = std::max(worstExcess.withinOne, excess.withinOne);
            worstExcess.exact = std::max(worstExcess.exact, excess.exact);
            worstLegitimate.withinOne = std::max(worstLegitimate.withinOne, legitimate.withinOne);
            worstLegitimate.exact = std::max(worstLegitimate.exact, legitimate.exact);
            worstCrafted.withinOne = std::max(worstCrafted.withinOne, afterCrafted.withinOne);
            worstCrafted.exact = std::max(worstCrafted.exact, afterCrafted.exact);
            const std::string path = argv[p + 1];
            std::printf("%-16s %3zu s  %8d %7d     %8d %7d     %8d %7d\n",
                        path.substr(path.rfind('/') + 1).c_str(), start / kSecond,
                        legitimate.withinOne, legitimate.exact, afterCrafted.withinOne,
                        afterCrafted.exact, excess.withinOne, excess.exact);
        }
    }
    std::printf("largest after a legitimate history: %d frames within 1, %d bit for bit\n",
                worstLegitimate.withinOne, worstLegitimate.exact);
    std::printf("largest after crafted frames: %d frames within 1, %d bit for bit\n",
                worstCrafted.withinOne, worstCrafted.exact);
    std::printf("largest excess: %d frames within 1, %d bit for bit\n", worstExcess.withinOne,
                worstExcess.exact);
    return 0;
}

#pragma once

// Quality measure for tests: segmental SNR of the decoder's synthesis, before the
// postfilter, against the encoder's high-pass filtered input. The postfilter and the
// output filter reshape the waveform on purpose, so they stay out of the comparison.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "decoder/decoder_frame.h"
#include "encoder/input_high_pass.h"
#include "interface/frame_bitstream.h"

namespace kt46va_test {

inline double SynthesisSegmentalSnr(const std::vector<int16_t>& input,
                                    const std::vector<uint8_t>& stream) {
    using namespace kt46va;
    // The frame coded by call n covers the last half of input frame n-1 and the first
    // half of input frame n.
    constexpr int kCodecDelay = kFrameLength / 2;
    std::vector<float> filtered(input.begin(), input.end());
    InputFilterMemory memory;
    ResetInputHighPass(&memory);
    for (size_t start = 0; start + kFrameLength <= filtered.size(); start += kFrameLength) {
        InputHighPassFilter(&memory, &filtered[start], kFrameLength);
    }

    DecoderState decoder{};
    ResetDecoderState(&decoder);
    double sum = 0.0;
    int counted = 0;
    const size_t frames = stream.size() / kFrameByteCount;
    for (size_t frame = 0; frame < frames; ++frame) {
        ReceivedFrame received;
        ReceiveFrame(&stream[frame * kFrameByteCount], &received);
        float synthesis[kFrameLength];
        SubframeLpPair filters;
        int32_t delays[kSubframesPerFrame];
        SynthesizeFrame(&decoder, &received, synthesis, &filters, delays);
        if (frame == 0) continue;
        double signal = 0.0, noise = 0.0;
        for (int i = 0; i < kFrameLength; ++i) {
            const double x = filtered[frame * kFrameLength - kCodecDelay + i];
            const double e = x - synthesis[i];
            signal += x * x;
            noise += e * e;
        }
        if (signal < kFrameLength * 100.0 * 100.0) continue;  // pauses and very quiet frames
        sum += std::clamp(10.0 * std::log10(signal / (noise + 1e-9)), -10.0, 40.0);
        ++counted;
    }
    return counted ? sum / counted : 0.0;
}

}  // namespace kt46va_test

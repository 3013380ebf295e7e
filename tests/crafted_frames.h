#pragma once

// Frames that no encoder makes, for the tests and measurements of the decoder's bounds.
#include <cstdint>
#include <vector>

#include "dsp/gain_codebook.h"
#include "interface/frame_bitstream.h"
#include "kt46va32.h"

namespace kt46va_test {

// The largest pitch gain (codebook rows A5 and B15, 1.35594) at the shortest delay
// (19 1/3 in the first subframe, 19 2/3 in the second): the excitation grows by a third
// with every pitch period.
inline std::vector<uint8_t> RunawayPitchFrame() {
    using namespace kt46va;
    FrameParameters parameters{};
    const int largestPitchGain = 16 * GainMapA[5] + GainMapB[15];
    parameters.value[kParamPitch1] = 0;
    parameters.value[kParamParity] = PitchParityBit(0);
    parameters.value[kParamSigns1] = 0xF;
    parameters.value[kParamGains1] = largestPitchGain;
    parameters.value[kParamPitch2] = 1;
    parameters.value[kParamSigns2] = 0xF;
    parameters.value[kParamGains2] = largestPitchGain;
    std::vector<uint8_t> frame(KT46VA_FRAME_BYTES);
    PackFrame(&parameters, frame.data());
    return frame;
}

// The number of leading frames after which the samples agree with the expected ones to
// within tolerance; the frame count when they never do.
inline int FramesUntilAgreement(const std::vector<int16_t>& samples,
                                const std::vector<int16_t>& expected, int tolerance) {
    int agreeingFrom = 0;
    for (size_t n = 0; n < samples.size() && n < expected.size(); ++n) {
        const int difference = samples[n] - expected[n];
        if (difference > tolerance || difference < -tolerance)
            agreeingFrom = (int)(n / KT46VA_FRAME_SAMPLES) + 1;
    }
    return agreeingFrom;
}

}  // namespace kt46va_test

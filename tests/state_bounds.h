#pragma once

// How far the state of an open instance has moved from anything speech produces: shared by
// the robustness tests and the fuzz targets.
#include <cmath>
#include <cstddef>

#include "decoder/signal_limit.h"
#include "interface/codec_instance.h"

namespace kt46va_test {

// The largest magnitude in the encoder's state (which holds floats only); infinity when a
// value is not a number. The encoder needs no limit of its own: it limits the pitch gain
// wherever an excitation error could grow, and stays far inside the decoder's limit.
inline float LargestEncoderValue(const kt46va::EncoderState& state) {
    static_assert(sizeof(state) % sizeof(float) == 0);
    const float* values = reinterpret_cast<const float*>(&state);
    float largest = 0.0f;
    for (size_t i = 0; i < sizeof(state) / sizeof(float); ++i) {
        const float magnitude = std::fabs(values[i]);
        if (std::isnan(magnitude)) return INFINITY;
        if (magnitude > largest) largest = magnitude;
    }
    return largest;
}

inline float LargestDecoderSignal(KT46VA_Handle codec) {
    return kt46va::LargestDecoderSignal(&codec->decoder);
}

inline float LargestEncoderValue(KT46VA_Handle codec) {
    return LargestEncoderValue(codec->encoder);
}

}  // namespace kt46va_test

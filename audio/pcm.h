#pragma once

#include <cmath>
#include <cstdint>

namespace kt46va::audio {

// The codec's sample rate.
constexpr int kCodecRate = 8000;

// A sample value on the 16-bit scale, rounded to the nearest integer and limited to 16 bits.
inline std::int16_t RoundToSample(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    double rounded = std::nearbyint(value);
    if (rounded <= -32768.0) {
        return -32768;
    }
    if (rounded >= 32767.0) {
        return 32767;
    }
    return static_cast<std::int16_t>(rounded);
}

}  // namespace kt46va::audio

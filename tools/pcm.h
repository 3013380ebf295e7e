#pragma once

#include <cmath>
#include <cstdint>

namespace kt46va::tool {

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

// Headerless samples and G.192 words are 16-bit little-endian, whatever the host's byte order.
inline std::uint16_t LoadLittleEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

inline void StoreLittleEndian16(std::uint16_t value, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace kt46va::tool

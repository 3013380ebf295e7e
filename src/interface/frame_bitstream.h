#pragma once

#include <cstdint>

#include "dsp/frame_parameters.h"

// Between the 11 frame parameters and the 10 transmitted bytes: an 80-entry bit array,
// most significant bit of each parameter first, bit j in byte j/8 at position 7 - j%8.
namespace kt46va {

struct FrameBits {
    int16_t bit[kFrameBitCount];
};

void PackParameterBits(const FrameParameters* parameters, FrameBits* bits);
void UnpackParameterBits(const FrameBits* bits, FrameParameters* parameters);
void PackFrameBytes(const FrameBits* bits, uint8_t bytes[kFrameByteCount]);
void UnpackFrameBytes(const uint8_t bytes[kFrameByteCount], FrameBits* bits);

}  // namespace kt46va

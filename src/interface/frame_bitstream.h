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

// The whole way between the 11 parameters and the 10 bytes, in either direction.
void PackFrame(const FrameParameters* parameters, uint8_t bytes[kFrameByteCount]);
void UnpackFrame(const uint8_t bytes[kFrameByteCount], FrameParameters* parameters);

// What the decoder frame driver takes for the bytes of a received frame, or for a lost
// frame when bytes is null: the parameters, with the parity entry replaced by the result of
// the parity check (a lost frame's parameters are zero).
void ReceiveFrame(const uint8_t* bytes, ReceivedFrame* frame);

}  // namespace kt46va

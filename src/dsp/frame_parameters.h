#pragma once

#include <cstdint>

// The 11 parameters of one coded frame, in bit-stream order, and the parity bit that
// protects the first pitch delay. Shared by the encoder (which fills and protects the
// record) and the decoder (which checks and reads it).
namespace kt46va {

constexpr int kFrameParameterCount = 11;
constexpr int kFrameBitCount = 80;
constexpr int kFrameByteCount = 10;

// Entries of FrameParameters.
enum FrameParameterIndex {
    kParamLsp1 = 0,     // L0 (bit 7) and L1 (bits 6-0)
    kParamLsp2 = 1,     // L2 (bits 9-5) and L3 (bits 4-0)
    kParamPitch1 = 2,   // P1
    kParamParity = 3,   // P0
    kParamPulses1 = 4,  // C1
    kParamSigns1 = 5,   // S1
    kParamGains1 = 6,   // GA1, GB1
    kParamPitch2 = 7,   // P2
    kParamPulses2 = 8,  // C2
    kParamSigns2 = 9,   // S2
    kParamGains2 = 10,  // GA2, GB2
};

// Where each subframe's delay, pulse positions, pulse signs and gains travel.
struct SubframeParameterEntries {
    int pitch;
    int pulses;
    int signs;
    int gains;
};
constexpr SubframeParameterEntries kSubframeParameters[2] = {
    {kParamPitch1, kParamPulses1, kParamSigns1, kParamGains1},
    {kParamPitch2, kParamPulses2, kParamSigns2, kParamGains2},
};

extern const int32_t ParameterWidths[kFrameParameterCount];

struct FrameParameters {
    int32_t value[kFrameParameterCount];
};

// What the decoder frame driver takes: the lost-frame flag and the parameters, with the
// parity entry replaced by the result of PitchParityError.
struct ReceivedFrame {
    int32_t badFrame;
    FrameParameters parameters;
};

// Parity bit of bits 2-7 of P1, so that those six bits and P0 hold an odd number of ones.
int PitchParityBit(int pitchIndex);

// 0 when parityBit is the parity bit of pitchIndex, 1 otherwise.
int PitchParityError(int pitchIndex, int parityBit);

}  // namespace kt46va

#include "dsp/frame_parameters.h"

namespace kt46va {

const int32_t ParameterWidths[kFrameParameterCount] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};

namespace {

// 1 plus the number of ones in bits 2-7 of the pitch index.
int ParitySum(int pitchIndex) {
    int sum = 1;
    for (int bit = 2; bit <= 7; ++bit) sum += (pitchIndex >> bit) & 1;
    return sum;
}

}  // namespace

int PitchParityBit(int pitchIndex) {
    return ParitySum(pitchIndex) & 1;
}

int PitchParityError(int pitchIndex, int parityBit) {
    return (ParitySum(pitchIndex) + parityBit) & 1;
}

}  // namespace kt46va

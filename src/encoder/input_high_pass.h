#pragma once

// The encoder's input high-pass filter (cut-off about 140 Hz), which removes DC and
// low-frequency content before analysis, with a tiny fixed dither on every sample.
namespace kt46va {

constexpr int kInputDitherLength = 300;
extern const double InputDitherTable[kInputDitherLength];

// Last two inputs (dither included) and last two outputs of the filter.
struct InputFilterMemory {
    float x1, x2, y1, y2;
};

void ResetInputHighPass(InputFilterMemory* memory);

// Filters signal[0..count-1] in place; sample k of the call receives dither entry k.
void InputHighPassFilter(InputFilterMemory* memory, float* signal, int count);

}  // namespace kt46va

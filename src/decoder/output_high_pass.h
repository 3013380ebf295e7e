#pragma once

// The decoder's output high-pass filter (cut-off about 100 Hz).
namespace kt46va {

struct OutputFilterMemory {
    float x1, x2, y1, y2;
};

void ResetOutputHighPass(OutputFilterMemory* memory);

// Filters signal[0..count-1] in place; nothing when count <= 0.
void OutputHighPassFilter(OutputFilterMemory* memory, float* signal, int count);

}  // namespace kt46va

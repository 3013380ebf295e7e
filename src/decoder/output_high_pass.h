#pragma once

// The decoder's output high-pass filter (cut-off about 100 Hz).
namespace kt46va {

struct OutputFilterMemory {
    float x1, x2, y1, y2;
};

void ResetOutputHighPass(OutputFilterMemory* memory);

// Second-order high-pass, y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2.
inline constexpr float kOutputFilterNumerator[3] = {0.93980581f, -1.8795834f, 0.93980581f};
inline constexpr float kOutputFilterDenominator[3] = {1.0f, 1.9330735f, -0.93589199f};

// Filters one sample, the sum in double in the order of the formula above.
inline float OutputHighPassStep(OutputFilterMemory* memory, float x) {
    const float* b = kOutputFilterNumerator;
    const float* a = kOutputFilterDenominator;
    const float y =
        (float)((double)b[0] * x + (double)b[1] * memory->x1 + (double)b[2] * memory->x2 +
                (double)a[1] * memory->y1 + (double)a[2] * memory->y2);
    memory->x2 = memory->x1;
    memory->x1 = x;
    memory->y2 = memory->y1;
    memory->y1 = y;
    return y;
}

// Filters signal[0..count-1] in place; nothing when count <= 0.
void OutputHighPassFilter(OutputFilterMemory* memory, float* signal, int count);

}  // namespace kt46va

#include "decoder/output_high_pass.h"

namespace kt46va {

namespace {

// Second-order high-pass, y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2.
const float OutputFilterNumerator[3] = {0.93980581f, -1.8795834f, 0.93980581f};
const float OutputFilterDenominator[3] = {1.0f, 1.9330735f, -0.93589199f};

}  // namespace

void ResetOutputHighPass(OutputFilterMemory* memory) {
    *memory = OutputFilterMemory{};
}

void OutputHighPassFilter(OutputFilterMemory* memory, float* signal, int count) {
    const float* b = OutputFilterNumerator;
    const float* a = OutputFilterDenominator;
    float x1 = memory->x1, x2 = memory->x2, y1 = memory->y1, y2 = memory->y2;
    for (int n = 0; n < count; ++n) {
        const float x = signal[n];
        const float y = (float)((double)b[0] * x + (double)b[1] * x1 + (double)b[2] * x2 +
                                (double)a[1] * y1 + (double)a[2] * y2);
        signal[n] = y;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    *memory = OutputFilterMemory{x1, x2, y1, y2};
}

}  // namespace kt46va

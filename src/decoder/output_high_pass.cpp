#include "decoder/output_high_pass.h"

namespace kt46va {

void ResetOutputHighPass(OutputFilterMemory* memory) {
    *memory = OutputFilterMemory{};
}

void OutputHighPassFilter(OutputFilterMemory* memory, float* signal, int count) {
    OutputFilterMemory kept = *memory;  // in registers, not through the signal's pointer
    for (int n = 0; n < count; ++n) signal[n] = OutputHighPassStep(&kept, signal[n]);
    *memory = kept;
}

}  // namespace kt46va

#include "dsp/pitch_sharpening.h"

namespace kt46va {

void SharpenWithPitch(float* x, int delay, float beta, int length) {
    for (int i = delay; i < length; ++i) x[i] = (float)(x[i] + (double)beta * x[i - delay]);
}

float BoundPitchSharpening(float pitchGain) {
    if (pitchGain > kPitchSharpeningMax) return kPitchSharpeningMax;
    if (pitchGain < kPitchSharpeningMin) return kPitchSharpeningMin;
    return pitchGain;
}

}  // namespace kt46va

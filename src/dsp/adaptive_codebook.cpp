#include "dsp/adaptive_codebook.h"

#include "dsp/codec_constants.h"
#include "dsp/vector_kernels.h"

namespace kt46va {

// Interpolation filter of the adaptive codebook: entry k weights a past sample k/3 of a
// sample away from the interpolated position; ten taps on each side.
const float InterpolationFilterB30[kInterpolationFilterLength] = {
    0.898517f,  0.769271f,  0.448635f,  0.095915f,  -0.134333f, -0.178528f, -0.084919f, 0.036952f,
    0.095533f,  0.068936f,  0.0f,       -0.050404f, -0.050835f, -0.014169f, 0.023083f,  0.033543f,
    0.016774f,  -0.007466f, -0.019340f, -0.013755f, 0.0f,       0.009400f,  0.009029f,  0.002381f,
    -0.003658f, -0.005027f, -0.002405f, 0.001050f,  0.002780f,  0.002145f,  0.0f,
};

void PlainAdaptiveCodebookVector(float* excitation, int delay, int fraction, int length) {
    int base = -delay;
    int phase = -fraction;
    if (phase < 0) {
        phase += 3;
        base -= 1;
    }
    const float* left = &InterpolationFilterB30[phase];
    const float* right = &InterpolationFilterB30[3 - phase];
    for (int n = 0; n < length; ++n) {
        // Sequential and in place: for delays shorter than the block, the newest samples
        // read are outputs of this call, which repeats the excitation periodically.
        const float* past = &excitation[base + n];
        double s = 0.0;
        for (int i = 0; i < kInterpolationTaps; ++i) {
            s += (double)past[-i] * left[3 * i];
            s += (double)past[1 + i] * right[3 * i];
        }
        excitation[n] = (float)s;
    }
}

void AdaptiveCodebookVector(float* excitation, int delay, int fraction, int length) {
    Kernels().adaptiveCodebookVector(excitation, delay, fraction, length);
}

}  // namespace kt46va

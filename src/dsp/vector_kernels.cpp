#include "dsp/vector_kernels.h"

#include "dsp/adaptive_codebook.h"
#include "dsp/codec_constants.h"

namespace kt46va {

namespace {

void CorrelateInDouble(const float* a, const float* b, int length, int lags, double init,
                       float* out) {
    for (int k = 0; k < lags; ++k) {
        double sum = init;
        for (int i = 0; i < length; ++i) sum += (double)a[i] * b[i + k];
        out[k] = (float)sum;
    }
}

void CorrelateInFloat(const float* a, const float* b, int length, int lags, float init,
                      float* out) {
    for (int k = 0; k < lags; ++k) {
        float sum = init;
        for (int i = 0; i < length; ++i) sum += a[i] * b[i + k];
        out[k] = sum;
    }
}

void PulseDiagonals(const float* h, float partial[kPulseDiagonals][kPulseDiagonals]) {
    float padded[2 * kPulseDiagonals] = {};
    for (int i = 0; i < kPulseDiagonals; ++i) padded[i] = h[i];
    float sum[kPulseDiagonals] = {};
    for (int m = 0; m < kPulseDiagonals; ++m) {
        for (int k = 0; k < kPulseDiagonals; ++k) {
            sum[k] += padded[k + m] * h[m];
            partial[m][k] = sum[k];
        }
    }
}

void AnalysisFilter(const float* a, const float* x, float* y, int length) {
    for (int n = 0; n < length; ++n) {
        double s = x[n];
        for (int i = 1; i <= kLpOrder; ++i) s += (double)a[i] * x[n - i];
        y[n] = (float)s;
    }
}

int FirstSynthesisMismatch(const float* a, const float* x, const double* wide, const float* narrow,
                           int length) {
    for (int n = 0; n < length; ++n) {
        double s = x[n];
        for (int i = 1; i <= kLpOrder; ++i) s -= (double)a[i] * wide[n - i];
        const float out = (float)s;
        if (__builtin_memcmp(&out, &narrow[n], sizeof out) != 0) return n;
    }
    return length;
}

void SquaredDistances(const float* target, const float* columns, int rows, float* distance) {
    for (int i = 0; i < rows; ++i) {
        float sum = 0.0f;
        for (int j = 0; j < kLpOrder; ++j) {
            const float difference = target[j] - columns[j * rows + i];
            sum = sum + difference * difference;
        }
        distance[i] = sum;
    }
}

int32_t LargestMagnitudeBits(const float* values, int count, int32_t start) {
    int32_t largest = start;
    for (int i = 0; i < count; ++i) {
        int32_t bits;
        __builtin_memcpy(&bits, &values[i], sizeof bits);
        bits &= 0x7FFFFFFF;
        if (bits > largest) largest = bits;
    }
    return largest;
}

// x86 gets its vector lanes (unless built for the plain loops, to compare with them); arm64 (Advanced SIMD) and WebAssembly built with SIMD the
// baseline lanes of the generic vectors; every other processor the plain loops, which compile
// anywhere.
const VectorKernels& ChooseKernels() {
#if defined(KT46VA_PORTABLE_KERNELS)
    return kPortableKernels;  // a build for comparing the vector kernels with the plain loops
#elif defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return kAvx2Kernels;
    return kBaselineKernels;
#elif defined(__aarch64__) || defined(__wasm_simd128__)
    return kBaselineKernels;
#else
    return kPortableKernels;
#endif
}

}  // namespace

const VectorKernels kPortableKernels = {
    CorrelateInDouble, CorrelateInFloat, PlainAdaptiveCodebookVector,
    PulseDiagonals,    AnalysisFilter,   FirstSynthesisMismatch,
    SquaredDistances,  LargestMagnitudeBits};

const VectorKernels& Kernels() {
    static const VectorKernels& chosen = ChooseKernels();
    return chosen;
}

}  // namespace kt46va

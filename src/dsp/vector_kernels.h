#pragma once

#include <cstdint>

// The inner loops that dominate the cost of coding, behind one table of function pointers.
// Every table computes the same values bit for bit: the portable table is the plain loops,
// and the vector tables run independent sums of the same loops side by side, each lane doing
// the same operations in the same order as the plain loop does for it.
namespace kt46va {

// Correlations are computed in blocks of this many lags; see the padding rule below.
constexpr int kCorrelationLagBlock = 8;

// The length of a subframe's impulse response, and so the number of diagonals (and steps)
// of its pulse correlation sums.
constexpr int kPulseDiagonals = 40;

// The rows of a codebook whose distances are formed together.
constexpr int kDistanceRowBlock = 8;

// The longest sum a correlation kernel forms.
constexpr int kMaxCorrelationLength = 240;

// Rounds a lag count up to whole blocks.
constexpr int PaddedLagCount(int lags) {
    return (lags + kCorrelationLagBlock - 1) / kCorrelationLagBlock * kCorrelationLagBlock;
}

struct VectorKernels {
    // out[k] = init + a[0] * b[k] + a[1] * b[k + 1] + ... + a[length - 1] * b[k + length - 1]
    // for k = 0 .. lags - 1: each product formed in double from the two floats, the sum in
    // double from init in that order, rounded to float at the end. b must be readable up to
    // b[length + PaddedLagCount(lags) - 2]; the values read past b[length + lags - 2] do not
    // matter. length is at most kMaxCorrelationLength.
    void (*correlateInDouble)(const float* a, const float* b, int length, int lags, double init,
                              float* out);
    // The same with each product rounded to float and the sum kept in float.
    void (*correlateInFloat)(const float* a, const float* b, int length, int lags, float init,
                             float* out);
    // The adaptive codebook vector; see AdaptiveCodebookVector.
    void (*adaptiveCodebookVector)(float* excitation, int delay, int fraction, int length);
    // The running sums along the diagonals of the pulse correlation matrix of the impulse
    // response h[0..39]: partial[m][k] = h(k)h(0) + h(k+1)h(1) + ... + h(k+m)h(m), each
    // product and each sum rounded to float, with h zero past its end.
    void (*pulseDiagonals)(const float* h, float partial[kPulseDiagonals][kPulseDiagonals]);
    // The analysis filter; see AnalysisFilter.
    void (*analysisFilter)(const float* a, const float* x, float* y, int length);
    // The check of a speculated synthesis block (see dsp/checked_recursion.h): the first n in
    // 0 .. length - 1 at which the synthesis sum in its fixed order, x[n] - a[1] y(n-1) - ...
    // - a[10] y(n-10) in double, rounds to a float whose bits differ from y(n); length when
    // there is none. y(m) is narrow[m] and, widened, wide[m], both readable from m = -10.
    int (*firstSynthesisMismatch)(const float* a, const float* x, const double* wide,
                                  const float* narrow, int length);
    // The squared distances of target[0..9] to the rows of a codebook stored by coefficient
    // (columns[j * rows + i] is coefficient j of row i): distance[i] = (target[0] - c0)^2 +
    // ... + (target[9] - c9)^2, each difference, square and sum in float, from zero in
    // coefficient order. rows is a multiple of kDistanceRowBlock.
    void (*squaredDistances)(const float* target, const float* columns, int rows,
                             float* distance);
    // The largest of start (0 .. 0x7FFFFFFF) and the magnitude bits of values[0..count-1], the
    // bits of each without its sign read as an integer: they order the magnitudes as the
    // floats do, infinity above every number and every not-a-number above infinity.
    int32_t (*largestMagnitudeBits)(const float* values, int count, int32_t start);
};

// The plain loops: the reference every other table must equal.
extern const VectorKernels kPortableKernels;
// Lanes of the processor's baseline vector unit, through the compiler's generic vectors (SSE2
// on x86-64, Advanced SIMD on arm64, 128-bit SIMD in WebAssembly built for it).
extern const VectorKernels kBaselineKernels;
#if defined(__x86_64__) || defined(__i386__)
// 256-bit lanes for processors with AVX2 (without fused multiply-add).
extern const VectorKernels kAvx2Kernels;
#endif

// The table this processor runs, chosen once: AVX2 or SSE2 lanes on x86, the baseline lanes on
// arm64 and in WebAssembly with SIMD, the plain loops elsewhere.
const VectorKernels& Kernels();

}  // namespace kt46va

// The vector kernels for AVX2, compiled with -mavx2 and without fused multiply-add. Only
// reached through Kernels(), after the processor has reported AVX2.
#include <immintrin.h>

#include "dsp/lane_types.h"
#include "dsp/vector_kernels.h"

namespace kt46va {
namespace avx2 {
namespace {

constexpr int kDoubleLagGroups = 8;

inline Doubles4 LoadWidened(const float* p) {
    return (Doubles4)_mm256_cvtps_pd(_mm_loadu_ps(p));
}

inline Doubles4 LoadDoubles4(const double* p) {
    return (Doubles4)_mm256_loadu_pd(p);
}

inline Floats8 Load8(const float* p) {
    return (Floats8)_mm256_loadu_ps(p);
}

inline void Store8(float* p, Floats8 f) {
    _mm256_storeu_ps(p, (__m256)f);
}

inline void StoreNarrowed(float* p, Doubles4 d) {
    _mm_storeu_ps(p, _mm256_cvtpd_ps((__m256d)d));
}

}  // namespace
}  // namespace avx2
}  // namespace kt46va

#define KT46VA_LANE_NAMESPACE avx2
#include "dsp/lane_kernels.h"

namespace kt46va {
const VectorKernels kAvx2Kernels = avx2::kKernels;
}  // namespace kt46va

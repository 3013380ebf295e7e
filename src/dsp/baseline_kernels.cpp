// The vector kernels in the processor's baseline instruction set (SSE2 on x86-64, Advanced
// SIMD on arm64), through the compiler's generic vector types.
#include "dsp/lane_types.h"
#include "dsp/vector_kernels.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace kt46va {
namespace baseline {
namespace {

constexpr int kDoubleLagGroups = 4;

inline Doubles4 LoadWidened(const float* p) {
    Floats4 f;
    __builtin_memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, Doubles4);
}

inline Doubles4 LoadDoubles4(const double* p) {
    Doubles4 d;
    __builtin_memcpy(&d, p, sizeof d);
    return d;
}

inline Floats8 Load8(const float* p) {
    Floats8 f;
    __builtin_memcpy(&f, p, sizeof f);
    return f;
}

inline void Store8(float* p, const Floats8& f) {
    __builtin_memcpy(p, &f, sizeof f);
}

inline void StoreNarrowed(float* p, const Doubles4& d) {
    const Floats4 f = __builtin_convertvector(d, Floats4);
    __builtin_memcpy(p, &f, sizeof f);
}

}  // namespace
}  // namespace baseline
}  // namespace kt46va

#define KT46VA_LANE_NAMESPACE baseline
#include "dsp/lane_kernels.h"

namespace kt46va {
const VectorKernels kBaselineKernels = baseline::kKernels;
}  // namespace kt46va

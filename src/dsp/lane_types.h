#pragma once

#include <cstdint>

// The compiler's generic vector types that the lane kernels are written in; each file of
// kernels compiles them for its own instruction set.
namespace kt46va {

typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));

}  // namespace kt46va

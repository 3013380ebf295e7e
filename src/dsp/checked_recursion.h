#pragma once

#include <cstdint>

// The recursions of the codec (synthesis filters, high-pass filters) form each output from a
// sum in double, in a fixed order, rounded once. Waiting on that sum is their cost, so they
// first compute a block with the previous output's term added last (a short chain from one
// output to the next), then recompute every output of the block in the fixed order from the
// outputs just written. Those sums are independent and run side by side. If every output
// agrees bit for bit, each is the fixed-order one: the first had correct history, so its
// fixed-order sum is the true output, which makes the second's history correct, and so on.
// From the first output that differs, the block is computed again in the fixed order.
namespace kt46va {

inline uint32_t FloatBits(float value) {
    uint32_t bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Test builds compiled with KT46VA_PLANT_SPECULATION_ERRORS make one output of every
// speculative block wrong (its last bit flipped, before the outputs after it are formed from
// it), so that the tests see the check catch it and the repair give the fixed-order outputs.
// The position depends on the data, so that across a stream every position of a block is hit.
#ifdef KT46VA_PLANT_SPECULATION_ERRORS
constexpr bool kPlantSpeculationErrors = true;
#else
constexpr bool kPlantSpeculationErrors = false;
#endif

// Where a test build plants its error in a block of length outputs (0 < length); mix is any
// bits of the block's inputs.
inline int PlantedErrorPosition(uint32_t mix, int length) {
    return (int)(((uint64_t)(mix * 2654435761u) * (uint32_t)length) >> 32);
}

inline float PlantedError(float value) {
    const uint32_t bits = FloatBits(value) ^ 1u;
    float wrong;
    __builtin_memcpy(&wrong, &bits, sizeof wrong);
    return wrong;
}

}  // namespace kt46va

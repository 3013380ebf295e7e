#include "dsp/pseudo_random.h"

namespace kt46va {

int16_t PseudoRandom16(int16_t* seed) {
    // Unsigned arithmetic modulo 2^16, then read back as a signed 16-bit value.
    const uint32_t next = ((uint32_t)(uint16_t)*seed * 31821u + 13849u) & 0xFFFFu;
    *seed = (int16_t)(uint16_t)next;
    return *seed;
}

}  // namespace kt46va

#pragma once

#include <cstdint>

namespace kt46va {

constexpr int16_t kRandomSeedReset = 21845;

// Advances the 16-bit linear congruential generator one step and returns the new seed.
int16_t PseudoRandom16(int16_t* seed);

}  // namespace kt46va

#pragma once

// The five correlation terms of one subframe that the gain quantizer minimises over:
// k0*gp^2 + k1*gp + k2*gc^2 + k3*gc + k4*gp*gc. Entries 0 and 1 come from the pitch gain
// computation, entries 2 to 4 from the gain quantizer.
namespace kt46va {

struct GainCoefficients {
    float k[5];
};

}  // namespace kt46va

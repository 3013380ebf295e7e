#include "dsp/lsp_to_lp.h"

namespace kt46va {

const float InitialLsp[kLpOrder] = {
    0.9595f, 0.8413f, 0.6549f, 0.4154f, 0.1423f, -0.1423f, -0.4154f, -0.6549f, -0.8413f, -0.9595f,
};

namespace {

typedef float Floats2 __attribute__((vector_size(8)));
typedef double Doubles2 __attribute__((vector_size(16)));

Doubles2 Wide(Floats2 x) {
    return __builtin_convertvector(x, Doubles2);
}

Floats2 Narrow(Doubles2 x) {
    return __builtin_convertvector(x, Floats2);
}

}  // namespace

void LspPolynomials(const float lsp[kLpOrder], float even[6], float odd[6]) {
    // Lane 0 forms the product of the even LSPs, lane 1 that of the odd ones, each with the
    // operations and roundings of the product formed alone.
    Floats2 f[6];
    f[0] = Floats2{1.0f, 1.0f};
    f[1] = -2.0f * Floats2{lsp[0], lsp[1]};
    for (int i = 2; i <= 5; ++i) {
        const Floats2 b = -2.0f * Floats2{lsp[2 * (i - 1)], lsp[2 * (i - 1) + 1]};
        f[i] = Narrow(Wide(b) * Wide(f[i - 1]) + 2.0 * Wide(f[i - 2]));
        // Downward, so each step uses the coefficients of the previous product.
        for (int j = i - 1; j >= 2; --j) {
            f[j] = Narrow(Wide(f[j]) + Wide(b) * Wide(f[j - 1]) + Wide(f[j - 2]));
        }
        f[1] = f[1] + b;
    }
    for (int i = 0; i < 6; ++i) {
        even[i] = f[i][0];
        odd[i] = f[i][1];
    }
}

void LspToLp(const float lsp[kLpOrder], float a[kLpSize]) {
    float f1[6];
    float f2[6];
    LspPolynomials(lsp, f1, f2);
    // Multiply F1 by (1 + z^-1) and F2 by (1 - z^-1).
    for (int i = 5; i >= 1; --i) {
        f1[i] = f1[i] + f1[i - 1];
        f2[i] = f2[i] - f2[i - 1];
    }
    a[0] = 1.0f;
    for (int i = 1; i <= 5; ++i) {
        a[i] = 0.5f * (f1[i] + f2[i]);
        a[kLpSize - i] = 0.5f * (f1[i] - f2[i]);
    }
}

void InterpolateLspToLp(const float previous[kLpOrder], const float current[kLpOrder],
                        SubframeLpPair* filters) {
    float midpoint[kLpOrder];
    for (int i = 0; i < kLpOrder; ++i) midpoint[i] = 0.5f * current[i] + 0.5f * previous[i];
    LspToLp(midpoint, filters->subframe[0]);
    LspToLp(current, filters->subframe[1]);
}

}  // namespace kt46va

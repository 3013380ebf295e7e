#include "dsp/lsp_to_lp.h"

namespace kt46va {

const float InitialLsp[kLpOrder] = {
    0.9595f, 0.8413f, 0.6549f, 0.4154f, 0.1423f, -0.1423f, -0.4154f, -0.6549f, -0.8413f, -0.9595f,
};

void LspPolynomial(const float* lsp, float f[6]) {
    f[0] = 1.0f;
    f[1] = -2.0f * lsp[0];
    for (int i = 2; i <= 5; ++i) {
        const float b = -2.0f * lsp[2 * (i - 1)];
        f[i] = (float)((double)b * f[i - 1] + 2.0 * f[i - 2]);
        // Downward, so each step uses the coefficients of the previous product.
        for (int j = i - 1; j >= 2; --j) {
            f[j] = (float)((double)f[j] + (double)b * f[j - 1] + f[j - 2]);
        }
        f[1] = f[1] + b;
    }
}

void LspToLp(const float lsp[kLpOrder], float a[kLpSize]) {
    float f1[6];
    float f2[6];
    LspPolynomial(&lsp[0], f1);
    LspPolynomial(&lsp[1], f2);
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

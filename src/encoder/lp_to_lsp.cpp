#include "encoder/lp_to_lsp.h"

namespace kt46va {

// cos(i*pi/50) for i = 0..50, except that the end points stop short of +-1.
const float LspSearchGrid[kLspGridPoints] = {
    0.9997559f,  0.9980267f,  0.9921147f,  0.9822872f,  0.9685832f,  0.9510565f,  0.9297765f,
    0.9048271f,  0.8763067f,  0.8443279f,  0.809017f,   0.7705132f,  0.7289686f,  0.6845471f,
    0.637424f,   0.5877852f,  0.5358268f,  0.4817537f,  0.4257793f,  0.3681245f,  0.309017f,
    0.2486899f,  0.1873813f,  0.1253332f,  0.0627905f,  0.0f,        -0.0627905f, -0.1253332f,
    -0.1873813f, -0.2486899f, -0.309017f,  -0.3681245f, -0.4257793f, -0.4817537f, -0.5358268f,
    -0.5877852f, -0.637424f,  -0.6845471f, -0.7289686f, -0.7705132f, -0.809017f,  -0.8443279f,
    -0.8763067f, -0.9048271f, -0.9297765f, -0.9510565f, -0.9685832f, -0.9822872f, -0.9921147f,
    -0.9980267f, -0.9997559f,
};

namespace {

constexpr int kPolynomialOrder = 5;
constexpr int kGridIntervals = kLspGridPoints - 1;
constexpr int kBisections = 2;

// Sign test on double products, so that two tiny values of opposite sign cannot
// underflow to a product of zero or lose their sign.
bool SameSign(float y1, float y2) {
    return (double)y1 * y2 > 0.0;
}

}  // namespace

float EvaluateChebyshev(float x, const float f[6], int order) {
    const float x2 = 2.0f * x;
    float b2 = 1.0f;
    float b1 = x2 + f[1];
    for (int i = 2; i < order; ++i) {
        const float b0 = (float)((double)x2 * b1 - b2 + f[i]);
        b2 = b1;
        b1 = b0;
    }
    return (float)((double)x * b1 - b2 + 0.5 * f[order]);
}

void LpToLsp(const float a[kLpSize], const float previous[kLpOrder], float q[kLpOrder]) {
    // F1 = (A(z) + z^-11 A(1/z)) / (1 + z^-1), F2 = (A(z) - z^-11 A(1/z)) / (1 - z^-1).
    float f1[kPolynomialOrder + 1];
    float f2[kPolynomialOrder + 1];
    f1[0] = 1.0f;
    f2[0] = 1.0f;
    for (int i = 1; i <= kPolynomialOrder; ++i) {
        f1[i] = (float)((double)a[i] + a[kLpSize - i] - f1[i - 1]);
        f2[i] = (float)((double)a[i] - a[kLpSize - i] + f2[i - 1]);
    }

    // Both polynomials on the whole grid first: these evaluations are independent of each
    // other, so they overlap, where the search would wait for each in turn.
    float onGrid1[kLspGridPoints];
    float onGrid2[kLspGridPoints];
    for (int g = 0; g < kLspGridPoints; ++g) {
        onGrid1[g] = EvaluateChebyshev(LspSearchGrid[g], f1, kPolynomialOrder);
        onGrid2[g] = EvaluateChebyshev(LspSearchGrid[g], f2, kPolynomialOrder);
    }

    // The roots of F1 and F2 interlace: search them alternately, each search starting
    // from the root just found, so that they come out in decreasing order.
    float roots[kLpOrder];
    const float* polynomial = f1;
    const float* onGrid = onGrid1;
    int found = 0;
    int j = 0;
    float xlow = LspSearchGrid[0];
    float ylow = onGrid[0];
    while (j < kGridIntervals && found < kLpOrder) {
        ++j;
        float xhigh = xlow;
        float yhigh = ylow;
        xlow = LspSearchGrid[j];
        ylow = onGrid[j];
        if (SameSign(ylow, yhigh)) continue;

        // Look at this grid interval again after the root, for the other polynomial.
        --j;
        // Two halvings. The second step's midpoint is one of two, so both are evaluated
        // beside the first midpoint and the one the first step leads to is kept.
        static_assert(kBisections == 2);
        const float xmid = (xlow + xhigh) * 0.5f;
        const float xlowerMid = (xlow + xmid) * 0.5f;
        const float xupperMid = (xmid + xhigh) * 0.5f;
        const float ymid = EvaluateChebyshev(xmid, polynomial, kPolynomialOrder);
        const float ylowerMid = EvaluateChebyshev(xlowerMid, polynomial, kPolynomialOrder);
        const float yupperMid = EvaluateChebyshev(xupperMid, polynomial, kPolynomialOrder);
        float xsecond = xupperMid;
        float ysecond = yupperMid;
        if (!SameSign(ylow, ymid)) {
            xhigh = xmid;
            yhigh = ymid;
            xsecond = xlowerMid;
            ysecond = ylowerMid;
        } else {
            xlow = xmid;
            ylow = ymid;
        }
        if (!SameSign(ylow, ysecond)) {
            xhigh = xsecond;
            yhigh = ysecond;
        } else {
            xlow = xsecond;
            ylow = ysecond;
        }
        const float x =
            (float)((double)xlow - (double)ylow * ((double)xhigh - xlow) / ((double)yhigh - ylow));
        roots[found] = x;
        ++found;
        polynomial = (polynomial == f1) ? f2 : f1;
        onGrid = (onGrid == onGrid1) ? onGrid2 : onGrid1;
        xlow = x;
        ylow = EvaluateChebyshev(xlow, polynomial, kPolynomialOrder);
    }

    // Missing roots discard the whole frame's search.
    const float* result = (found == kLpOrder) ? roots : previous;
    for (int i = 0; i < kLpOrder; ++i) q[i] = result[i];
}

}  // namespace kt46va

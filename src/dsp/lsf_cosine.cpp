#include "dsp/lsf_cosine.h"

#include <cmath>

namespace kt46va {

namespace {

constexpr double kSmallestFastAngle = 0x1p-8;
constexpr double kLargestFastAngle = 3.5;
constexpr double kLowerSplit = 0.8;   // below: the cosine series in x
constexpr double kUpperSplit = 2.35;  // above: the cosine series in pi - x; between: sine

// pi/2 and pi as a float-exact high part and a double low part: a float angle less the high
// part is exact in double, so the reduced angle keeps its relative accuracy near the zero.
constexpr double kHalfPiHigh = 1.57079637050628662109375;
constexpr double kHalfPiLow = -4.3711390001862426e-8;
constexpr double kPiHigh = 3.1415927410125732421875;
constexpr double kPiLow = -8.742278000372485e-8;

// Taylor series to the 16th and 17th power: for |u| <= 0.8 the first term left out is below
// 3e-18 of the result, a small part of the rounding errors of the sums in double.
double CosineSeries(double u) {
    const double z = u * u;
    double sum = 1.0 / 20922789888000.0;  // 1/16!
    sum = sum * z - 1.0 / 87178291200.0;
    sum = sum * z + 1.0 / 479001600.0;
    sum = sum * z - 1.0 / 3628800.0;
    sum = sum * z + 1.0 / 40320.0;
    sum = sum * z - 1.0 / 720.0;
    sum = sum * z + 1.0 / 24.0;
    sum = sum * z - 0.5;
    return sum * z + 1.0;
}

double SineSeries(double t) {
    const double z = t * t;
    double sum = 1.0 / 355687428096000.0;  // 1/17!
    sum = sum * z - 1.0 / 1307674368000.0;
    sum = sum * z + 1.0 / 6227020800.0;
    sum = sum * z - 1.0 / 39916800.0;
    sum = sum * z + 1.0 / 362880.0;
    sum = sum * z - 1.0 / 5040.0;
    sum = sum * z + 1.0 / 120.0;
    sum = sum * z - 1.0 / 6.0;
    return t + t * (sum * z);
}

// The cosine of x in [kSmallestFastAngle, kLargestFastAngle], within a few double units in
// the last place.
double NearCosine(double x) {
    if (x < kLowerSplit) return CosineSeries(x);
    if (x > kUpperSplit) return -CosineSeries((kPiHigh - x) + kPiLow);
    return SineSeries((kHalfPiHigh - x) + kHalfPiLow);
}

}  // namespace

float LsfCosine(float x) {
    const double angle = x;
    if (angle >= kSmallestFastAngle && angle <= kLargestFastAngle) {
        // Every value within the margin rounds to the same float, the true cosine and the
        // math library's among them, so the float is theirs.
        const double near = NearCosine(angle);
        const double margin = std::fabs(near) * 0x1p-44;
        const float below = (float)(near - margin);
        const float above = (float)(near + margin);
        if (below == above) return below;
    }
    return (float)std::cos(angle);
}

void LsfCosines(const float lsf[kLpOrder], float lsp[kLpOrder]) {
    for (int i = 0; i < kLpOrder; ++i) lsp[i] = LsfCosine(lsf[i]);
}

}  // namespace kt46va

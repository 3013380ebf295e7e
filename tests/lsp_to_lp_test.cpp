#include "dsp/lsp_to_lp.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "dsp/lsp_codebook.h"

namespace kt46va {
namespace {

constexpr double kPi = 3.14159265358979323846;

using LspVector = std::array<float, kLpOrder>;

LspVector CosinesOf(const float frequencies[kLpOrder]) {
    LspVector q;
    for (int i = 0; i < kLpOrder; ++i) q[i] = (float)std::cos((double)frequencies[i]);
    return q;
}

LspVector EquallySpacedLsp() {
    LspVector q;
    for (int i = 0; i < kLpOrder; ++i) q[i] = (float)std::cos((i + 1) * kPi / 11);
    return q;
}

// Product over the five LSPs q[start], q[start+2], ... of (1 - 2 q z^-1 + z^-2): all eleven
// coefficients, in double.
std::vector<double> FullProduct(const LspVector& q, int start) {
    std::vector<double> p(11, 0.0);
    p[0] = 1.0;
    for (int k = 0; k < 5; ++k) {
        const double b = -2.0 * q[start + 2 * k];
        for (int i = 2 * k + 2; i >= 1; --i) p[i] += b * p[i - 1] + (i >= 2 ? p[i - 2] : 0.0);
    }
    return p;
}

// 1/2 [(1 + z^-1) F1(z) + (1 - z^-1) F2(z)], coefficients 0..10 (the z^-11 terms cancel).
std::vector<double> ReferenceLp(const LspVector& q) {
    const std::vector<double> f1 = FullProduct(q, 0);
    const std::vector<double> f2 = FullProduct(q, 1);
    std::vector<double> a(kLpSize);
    for (int i = 0; i < kLpSize; ++i) {
        const double sum = f1[i] + (i > 0 ? f1[i - 1] : 0.0);
        const double difference = f2[i] - (i > 0 ? f2[i - 1] : 0.0);
        a[i] = 0.5 * (sum + difference);
    }
    return a;
}

TEST(LspToLp, EquallySpacedFrequenciesGiveUnitFilter) {
    const LspVector q = EquallySpacedLsp();
    float a[kLpSize];
    LspToLp(q.data(), a);
    EXPECT_EQ(a[0], 1.0f);
    for (int i = 1; i < kLpSize; ++i) EXPECT_NEAR(a[i], 0.0f, 2e-6f) << "coefficient " << i;
}

// Valid LSP vectors: decreasing cosines, so the roots of the two polynomials interlace.
std::vector<LspVector> ValidLspVectors() {
    const float irregular[kLpOrder] = {0.05f, 0.09f, 0.6f, 0.65f, 1.3f,
                                       1.9f,  2.0f,  2.5f, 2.9f,  3.1f};
    const float crowdedLow[kLpOrder] = {0.10f, 0.15f, 0.20f, 0.25f, 0.30f,
                                        0.35f, 0.40f, 0.45f, 0.50f, 2.0f};
    std::vector<LspVector> vectors = {CosinesOf(LspCodebook1[0]), CosinesOf(LspCodebook1[77]),
                                      CosinesOf(LspCodebook1[127]), CosinesOf(irregular),
                                      CosinesOf(crowdedLow)};
    LspVector initial;
    for (int i = 0; i < kLpOrder; ++i) initial[i] = InitialLsp[i];
    vectors.push_back(initial);
    return vectors;
}

TEST(LspToLp, MatchesProductOfFullPolynomials) {
    int index = 0;
    for (const LspVector& q : ValidLspVectors()) {
        SCOPED_TRACE(testing::Message() << "vector " << index++);
        const std::vector<double> expected = ReferenceLp(q);
        float a[kLpSize];
        LspToLp(q.data(), a);
        EXPECT_EQ(a[0], 1.0f);
        for (int i = 1; i < kLpSize; ++i) {
            EXPECT_NEAR(a[i], expected[i], 1e-5 * std::fmax(1.0, std::fabs(expected[i])))
                << "coefficient " << i;
        }
    }
}

TEST(LspPolynomials, GiveFirstSixCoefficientsOfEachProduct) {
    int index = 0;
    for (const LspVector& q : ValidLspVectors()) {
        SCOPED_TRACE(testing::Message() << "vector " << index++);
        float f[2][6];
        LspPolynomials(q.data(), f[0], f[1]);
        for (int start : {0, 1}) {
            const std::vector<double> expected = FullProduct(q, start);
            for (int i = 0; i < 6; ++i) {
                EXPECT_NEAR(f[start][i], expected[i], 1e-5 * std::fmax(1.0, std::fabs(expected[i])))
                    << "start " << start << " coefficient " << i;
            }
        }
    }
}

class InterpolateLspToLpTest : public testing::Test {
protected:
    const LspVector previous = CosinesOf(LspCodebook1[0]);
    const LspVector current = CosinesOf(LspCodebook1[127]);

    static void ExpectFilter(const float* actual, const LspVector& lsp) {
        float expected[kLpSize];
        LspToLp(lsp.data(), expected);
        for (int i = 0; i < kLpSize; ++i) EXPECT_EQ(actual[i], expected[i]) << i;
    }
};

TEST_F(InterpolateLspToLpTest, SubframesUseMidpointThenCurrent) {
    SubframeLpPair filters;
    InterpolateLspToLp(previous.data(), current.data(), &filters);
    LspVector midpoint;
    for (int i = 0; i < kLpOrder; ++i) midpoint[i] = 0.5f * current[i] + 0.5f * previous[i];
    ExpectFilter(filters.subframe[0], midpoint);
    ExpectFilter(filters.subframe[1], current);
}

TEST_F(InterpolateLspToLpTest, EqualVectorsGiveIdenticalSubframes) {
    SubframeLpPair filters;
    InterpolateLspToLp(current.data(), current.data(), &filters);
    for (int i = 0; i < kLpSize; ++i) {
        EXPECT_EQ(filters.subframe[0][i], filters.subframe[1][i]) << i;
    }
    ExpectFilter(filters.subframe[1], current);
}

TEST_F(InterpolateLspToLpTest, SwappingVectorsChangesOnlySubframeTwo) {
    SubframeLpPair forward;
    SubframeLpPair backward;
    InterpolateLspToLp(previous.data(), current.data(), &forward);
    InterpolateLspToLp(current.data(), previous.data(), &backward);
    bool secondDiffers = false;
    for (int i = 0; i < kLpSize; ++i) {
        EXPECT_EQ(forward.subframe[0][i], backward.subframe[0][i]) << i;
        secondDiffers = secondDiffers || forward.subframe[1][i] != backward.subframe[1][i];
    }
    EXPECT_TRUE(secondDiffers);
    ExpectFilter(backward.subframe[1], previous);
}

}  // namespace
}  // namespace kt46va

#include "encoder/lp_to_lsp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/lsp_to_lp.h"

namespace kt46va {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Recognisable values that a fallback must reproduce exactly.
constexpr float kPrevious[kLpOrder] = {0.9f,  0.8f,  0.7f,  0.6f,  0.5f,
                                       -0.1f, -0.2f, -0.3f, -0.4f, -0.5f};

TEST(LspSearchGrid, IsAnAntisymmetricCosineGridWithShortenedEnds) {
    EXPECT_EQ(LspSearchGrid[0], 0.9997559f);
    EXPECT_EQ(LspSearchGrid[50], -0.9997559f);
    EXPECT_EQ(LspSearchGrid[25], 0.0f);
    for (int i = 0; i <= 50; ++i) {
        EXPECT_EQ(LspSearchGrid[50 - i], -LspSearchGrid[i]) << "point " << i;
        if (i > 0) {
            EXPECT_LT(LspSearchGrid[i], LspSearchGrid[i - 1]) << "point " << i;
        }
        if (i > 0 && i < 50) {
            EXPECT_NEAR(LspSearchGrid[i], std::cos(i * kPi / 50), 1e-7) << "point " << i;
        }
    }
}

struct ChebyshevCase {
    float x;
    float f[6];
};

class EvaluateChebyshevSeries : public testing::TestWithParam<ChebyshevCase> {};

TEST_P(EvaluateChebyshevSeries, EqualsTheSeriesInChebyshevPolynomials) {
    const ChebyshevCase c = GetParam();
    const double theta = std::acos((double)c.x);
    auto t = [theta](int k) { return std::cos(k * theta); };
    const double expected =
        t(5) + c.f[1] * t(4) + c.f[2] * t(3) + c.f[3] * t(2) + c.f[4] * t(1) + 0.5 * c.f[5];
    EXPECT_NEAR(EvaluateChebyshev(c.x, c.f, 5), expected, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Points, EvaluateChebyshevSeries,
    testing::Values(ChebyshevCase{0.0f, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
                    ChebyshevCase{0.9997559f, {1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f}},
                    ChebyshevCase{-0.9997559f, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
                    ChebyshevCase{0.3f, {1.0f, 0.4f, -1.2f, 2.5f, -0.7f, 3.0f}},
                    ChebyshevCase{-0.65f, {1.0f, -2.1f, 0.9f, 0.3f, 1.7f, -0.4f}}));

TEST(LpToLsp, FlatFilterGivesEquallySpacedFrequencies) {
    const float a[kLpSize] = {1.0f};
    float q[kLpOrder];
    LpToLsp(a, kPrevious, q);
    for (int i = 0; i < kLpOrder; ++i) {
        EXPECT_NEAR(q[i], std::cos((i + 1) * kPi / 11), 1e-4) << "lsp " << i;
        if (i > 0) {
            EXPECT_LT(q[i], q[i - 1]) << "lsp " << i;
        }
    }
}

struct RoundTripCase {
    const char* name;
    float lsp[kLpOrder];
};

class LpToLspRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(LpToLspRoundTrip, ReturnsTheLspsOfTheFilter) {
    const RoundTripCase& c = GetParam();
    float a[kLpSize];
    LspToLp(c.lsp, a);
    float q[kLpOrder];
    LpToLsp(a, kPrevious, q);
    // Two bisections and one interpolation leave errors of a few 1e-4 at most.
    for (int i = 0; i < kLpOrder; ++i) EXPECT_NEAR(q[i], c.lsp[i], 3e-4) << c.name << " lsp " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, LpToLspRoundTrip,
    testing::Values(
        RoundTripCase{"typical",
                      {0.95f, 0.85f, 0.62f, 0.45f, 0.15f, -0.05f, -0.38f, -0.61f, -0.83f, -0.97f}},
        RoundTripCase{"near the grid ends",
                      {0.9990f, 0.97f, 0.7f, 0.5f, 0.2f, 0.0f, -0.3f, -0.6f, -0.9f, -0.9990f}},
        // 0.800 and 0.795 share the grid interval 0.809 ... 0.771: the second root is found
        // because the interval is searched again from the first.
        RoundTripCase{"two roots in one interval",
                      {0.95f, 0.88f, 0.800f, 0.795f, 0.5f, 0.2f, -0.2f, -0.5f, -0.8f, -0.95f}},
        RoundTripCase{"closer still",
                      {0.95f, 0.88f, 0.800f, 0.7999f, 0.5f, 0.2f, -0.2f, -0.5f, -0.8f, -0.95f}}));

TEST(LpToLsp, MissingRootsGiveThePreviousVectorUnchanged) {
    // An LSP beyond the outermost grid points (a frequency within 0.02 rad of 0 or pi) cannot
    // be found; the nine roots that are found must not leak into the output.
    const float outside[2][kLpOrder] = {
        {0.9998f, 0.88f, 0.80f, 0.7f, 0.5f, 0.2f, -0.2f, -0.5f, -0.8f, -0.95f},
        {0.95f, 0.88f, 0.80f, 0.7f, 0.5f, 0.2f, -0.2f, -0.5f, -0.8f, -0.9998f},
    };
    for (const float* lsp : outside) {
        float a[kLpSize];
        LspToLp(lsp, a);
        float q[kLpOrder];
        LpToLsp(a, kPrevious, q);
        for (int i = 0; i < kLpOrder; ++i) EXPECT_EQ(q[i], kPrevious[i]) << "lsp " << i;
    }
}

}  // namespace
}  // namespace kt46va

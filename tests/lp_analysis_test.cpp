#include "encoder/lp_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/lsp_to_lp.h"

namespace kt46va {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(LagWindow, IsTheGaussianWindowWithTheWhiteNoiseFactorAtLagZero) {
    EXPECT_EQ(LagWindow[0], 1.0001f);
    for (int k = 1; k < kLpSize; ++k) {
        const double x = 2.0 * kPi * 60.0 * k / 8000.0;
        EXPECT_NEAR(LagWindow[k], std::exp(-0.5 * x * x), 1e-6) << "lag " << k;
    }
}

TEST(WindowedAutocorrelation, SilenceGivesTheFloorAndTheIdentityFilter) {
    const std::vector<float> silence(kLpWindowLength, 0.0f);
    float r[kLpSize];
    WindowedAutocorrelation(silence.data(), kLpOrder, r);
    EXPECT_EQ(r[0], 1.0f);
    for (int k = 1; k < kLpSize; ++k) EXPECT_EQ(r[k], 0.0f) << "lag " << k;

    ApplyLagWindow(kLpOrder, r);
    EXPECT_EQ(r[0], 1.0001f);

    float a[kLpSize];
    float refl[kLpOrder];
    EXPECT_EQ(LevinsonDurbin(r, a, refl), 1.0001f);
    EXPECT_EQ(a[0], 1.0f);
    for (int i = 1; i < kLpSize; ++i) EXPECT_EQ(a[i], 0.0f) << "a[" << i << "]";
    for (int i = 0; i < kLpOrder; ++i) EXPECT_EQ(refl[i], 0.0f) << "k[" << i << "]";
}

// Two samples of the span, everything else zero: r[0] is their windowed energy and only
// the lag that separates them correlates.
struct PairCase {
    int first;
    int second;
    float amplitude;
};

class WindowedAutocorrelationPair : public testing::TestWithParam<PairCase> {};

TEST_P(WindowedAutocorrelationPair, WindowsEachSampleAndPairsThemAtTheirDistance) {
    const PairCase c = GetParam();
    std::vector<float> x(kLpWindowLength, 0.0f);
    x[c.first] = c.amplitude;
    x[c.second] = -c.amplitude;
    const float y1 = LpAnalysisWindow[c.first] * c.amplitude;
    const float y2 = LpAnalysisWindow[c.second] * -c.amplitude;
    float r[kLpSize];
    WindowedAutocorrelation(x.data(), kLpOrder, r);

    const float energy = (float)((double)y1 * y1 + (double)y2 * y2);
    EXPECT_EQ(r[0], energy < 1.0f ? 1.0f : energy);
    const int lag = c.second - c.first;
    for (int k = 1; k < kLpSize; ++k) {
        EXPECT_EQ(r[k], k == lag ? y1 * y2 : 0.0f) << "lag " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, WindowedAutocorrelationPair,
    testing::Values(PairCase{0, 1, 1000.0f},      // the window's first samples
                    PairCase{229, 239, 5000.0f},  // the last sample, at the largest lag
                    PairCase{195, 205, 300.0f},   // across the joint of the two window halves
                    PairCase{100, 103, 0.5f},     // energy below the floor: r[0] becomes 1
                    PairCase{10, 50, 2000.0f}));  // too far apart to correlate

TEST(WindowedAutocorrelation, FloorLeavesEnergiesOfOneAndAboveAlone) {
    // A single sample at the window's peak with a windowed energy of 1 and above.
    for (float energy : {1.0f, 1.5f, 4.0f}) {
        std::vector<float> x(kLpWindowLength, 0.0f);
        x[200] = std::sqrt(energy) / LpAnalysisWindow[200];
        float r[kLpSize];
        WindowedAutocorrelation(x.data(), kLpOrder, r);
        const float y = LpAnalysisWindow[200] * x[200];
        EXPECT_EQ(r[0], y * y);
    }
}

TEST(ApplyLagWindow, ScalesExactlyLagsZeroToOrder) {
    for (int order : {kLpOrder, 4, 0, -1}) {
        float r[kLpSize + 1];
        for (int k = 0; k <= kLpSize; ++k) r[k] = 2.0f + k;
        ApplyLagWindow(order, r);
        for (int k = 0; k <= kLpSize; ++k) {
            const float expected = (k <= order) ? (2.0f + k) * LagWindow[k] : 2.0f + k;
            EXPECT_EQ(r[k], expected) << "order " << order << " lag " << k;
        }
    }
}

TEST(LevinsonDurbin, RecoversTheFilterOfAnAutoregressiveProcess) {
    // The exact autocorrelation of the impulse response of 1/A(z): the recursion must give
    // A back, with a prediction error of h(0)^2 = 1.
    const float lsp[kLpOrder] = {0.95f,  0.85f,  0.62f,  0.45f,  0.15f,
                                 -0.05f, -0.38f, -0.61f, -0.83f, -0.97f};
    float reference[kLpSize];
    LspToLp(lsp, reference);
    std::vector<double> h(4000, 0.0);
    for (size_t n = 0; n < h.size(); ++n) {
        double v = (n == 0) ? 1.0 : 0.0;
        for (int i = 1; i < kLpSize && i <= (int)n; ++i) v -= reference[i] * h[n - i];
        h[n] = v;
    }
    float r[kLpSize];
    for (int k = 0; k < kLpSize; ++k) {
        double sum = 0.0;
        for (size_t n = 0; n + k < h.size(); ++n) sum += h[n] * h[n + k];
        r[k] = (float)sum;
    }
    float a[kLpSize];
    float refl[kLpOrder];
    const float err = LevinsonDurbin(r, a, refl);
    EXPECT_NEAR(err, 1.0f, 2e-3f);
    EXPECT_EQ(a[0], 1.0f);
    for (int i = 1; i < kLpSize; ++i) EXPECT_NEAR(a[i], reference[i], 2e-3f) << "a[" << i << "]";
    for (int i = 0; i < kLpOrder; ++i) EXPECT_LT(std::fabs(refl[i]), 1.0f) << "k[" << i << "]";
    EXPECT_EQ(refl[kLpOrder - 1], a[kLpOrder]);
}

TEST(LevinsonDurbin, FirstOrderProcessNeedsOneCoefficient) {
    // r[k] = 0.5^k: a one-pole process, so only a[1] and k[0] are non-zero.
    float r[kLpSize];
    for (int k = 0; k < kLpSize; ++k) r[k] = std::ldexp(1.0f, -k);
    float a[kLpSize];
    float refl[kLpOrder];
    EXPECT_EQ(LevinsonDurbin(r, a, refl), 0.75f);
    EXPECT_EQ(a[1], -0.5f);
    EXPECT_EQ(refl[0], -0.5f);
    for (int i = 2; i < kLpSize; ++i) EXPECT_EQ(a[i], 0.0f) << "a[" << i << "]";
    for (int i = 1; i < kLpOrder; ++i) EXPECT_EQ(refl[i], 0.0f) << "k[" << i << "]";
}

TEST(LevinsonDurbin, ErrorFloorAppliesFromTheSecondStepOn) {
    // r = (1, 0, 1, 0, ...): step 2 drives the error to exactly 0, so it becomes 0.001 and
    // step 4 divides by it.
    float r[kLpSize] = {1.0f, 0.0f, 1.0f};
    float a[kLpSize];
    float refl[kLpOrder];
    EXPECT_EQ(LevinsonDurbin(r, a, refl), 0.001f);
    EXPECT_EQ(refl[1], -1.0f);
    EXPECT_EQ(refl[2], 0.0f);
    EXPECT_EQ(refl[3], 1.0f / 0.001f);
    for (int i = 0; i < kLpSize; ++i) EXPECT_TRUE(std::isfinite(a[i])) << "a[" << i << "]";

    // r[1] > r[0] makes the first error negative; that one is kept as it is.
    float unusual[kLpSize] = {1.0f, 1.5f};
    LevinsonDurbin(unusual, a, refl);
    EXPECT_EQ(refl[0], -1.5f);
    EXPECT_EQ(refl[1], 2.25f / -1.25f);
}

}  // namespace
}  // namespace kt46va

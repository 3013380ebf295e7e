#include "decoder/output_high_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kt46va;

namespace {

std::vector<float> Filter(std::vector<float> signal, const std::vector<int>& blocks) {
    OutputFilterMemory memory;
    ResetOutputHighPass(&memory);
    size_t start = 0;
    for (int block : blocks) {
        OutputHighPassFilter(&memory, signal.data() + start, block);
        start += (size_t)std::max(block, 0);
    }
    return signal;
}

// Steady-state gain of the filter for a sine of the given frequency.
double Gain(double hz) {
    const int n = 8000;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = (float)(1000.0 * std::sin(2.0 * M_PI * hz * i / 8000.0));
    const std::vector<float> y = Filter(x, {n});
    double in = 0.0, out = 0.0;
    for (int i = n / 2; i < n; ++i) {
        in += (double)x[i] * x[i];
        out += (double)y[i] * y[i];
    }
    return std::sqrt(out / in);
}

TEST(OutputHighPass, SilenceStaysSilent) {
    for (float v : Filter(std::vector<float>(80, 0.0f), {80})) EXPECT_EQ(v, 0.0f);
}

TEST(OutputHighPass, SplitCallsMatchOneCall) {
    std::vector<float> x(80);
    for (int i = 0; i < 80; ++i) x[i] = (float)(i * 37 % 101) * 300.0f - 15000.0f;
    EXPECT_EQ(Filter(x, {80}), Filter(x, {40, 40}));
    EXPECT_EQ(Filter(x, {80}), Filter(x, {0, 40, -3, 40}));
}

TEST(OutputHighPass, MagnitudeResponse) {
    struct Point {
        double hz;
        double gain;
        double tolerance;
    };
    const Point points[] = {
        {50, 0.50, 0.02}, {100, 0.97, 0.02}, {200, 0.99, 0.02}, {3900, 0.97, 0.03}};
    for (const Point& p : points) EXPECT_NEAR(Gain(p.hz), p.gain, p.tolerance) << p.hz << " Hz";
}

TEST(OutputHighPass, ConstantDecaysToAboutOnePercent) {
    const std::vector<float> y = Filter(std::vector<float>(16000, 10000.0f), {16000});
    EXPECT_NEAR(y.back(), 100.0f, 10.0f);
}

TEST(OutputHighPass, DoesNotLimitLargeSamples) {
    std::vector<float> x(80, 0.0f);
    x[0] = 100000.0f;
    const std::vector<float> y = Filter(x, {80});
    EXPECT_GT(y[0], 32767.0f);
}

}  // namespace

#include "encoder/closed_loop_pitch.h"

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "dsp/adaptive_codebook.h"
#include "dsp/codec_constants.h"

namespace kt46va {
namespace {

constexpr int kN = kSubframeLength;

// An excitation buffer with the full history before the subframe, all zero.
struct Excitation {
    float buffer[kExcitationHistory + kSubframeLength] = {};
    float* subframe() { return buffer + kExcitationHistory; }
};

// With a unit impulse response the backward-filtered target is the target itself, so the
// correlations of the search can be read off the excitation directly.
struct UnitImpulse {
    float h[kN] = {1.0f};
};

struct LagCase {
    int t0;
    int fraction;
    int index;
    int tmin;  // subframe-2 window set after subframe 1
    int tmax;
};

TEST(EncodePitchLag, FirstSubframeIndexAndSecondWindow) {
    const LagCase cases[] = {
        {20, -1, 1, 20, 29},     {20, 0, 2, 20, 29},      {24, 1, 15, 20, 29},
        {30, 0, 32, 25, 34},     {84, 1, 195, 79, 88},    {85, 0, 197, 80, 89},
        {86, 0, 198, 81, 90},    {138, 0, 250, 133, 142}, {139, 0, 251, 134, 143},
        {140, 0, 252, 134, 143}, {143, 0, 255, 134, 143},
    };
    for (const LagCase& c : cases) {
        int tmin = 0;
        int tmax = 0;
        EXPECT_EQ(EncodePitchLag(c.t0, c.fraction, &tmin, &tmax, 20, 143, 0), c.index)
            << "T0 " << c.t0 << " frac " << c.fraction;
        EXPECT_EQ(tmin, c.tmin) << "T0 " << c.t0;
        EXPECT_EQ(tmax, c.tmax) << "T0 " << c.t0;
    }
}

TEST(EncodePitchLag, SecondSubframeCodesOffsetInThirdsAndKeepsWindow) {
    const struct {
        int t0;
        int fraction;
        int index;
    } cases[] = {{50, -1, 1}, {50, 0, 2}, {50, 1, 3}, {54, 0, 14}, {59, 0, 29}, {59, 1, 30}};
    for (const auto& c : cases) {
        int tmin = 50;
        int tmax = 59;
        EXPECT_EQ(EncodePitchLag(c.t0, c.fraction, &tmin, &tmax, 20, 143, 40), c.index)
            << "T0 " << c.t0 << " frac " << c.fraction;
        EXPECT_EQ(tmin, 50);
        EXPECT_EQ(tmax, 59);
    }
}

TEST(BackwardFilterTarget, CorrelatesTargetWithLaterImpulseResponse) {
    // d(n) = sum x(i) h(i - n): a target sample at 10 reaches d(10) through h(0) and the
    // earlier outputs d(9), d(8) through h(1), h(2); nothing after 10.
    float h[kN] = {1.0f, 0.5f, 0.25f};
    float x[kN] = {};
    x[10] = 2.0f;
    float d[kN];
    BackwardFilterTarget(h, x, d);
    for (int n = 0; n < kN; ++n) {
        float expected = n == 10 ? 2.0f : n == 9 ? 1.0f : n == 8 ? 0.5f : 0.0f;
        EXPECT_EQ(d[n], expected) << "n " << n;
    }
}

TEST(PitchCorrelation, SumsInSinglePrecisionFromOneTenth) {
    float a[kN] = {};
    float b[kN] = {};
    EXPECT_EQ(PitchCorrelation(a, b, kN), 0.1f);

    // Each product is below half a unit of 0.1 in single precision and is lost; a wider sum
    // would reach 0.1 + 4e-8 and break the tie between such weak candidates.
    for (int i = 0; i < kN; ++i) {
        a[i] = 1e-4f;
        b[i] = 1e-5f;
    }
    EXPECT_EQ(PitchCorrelation(a, b, kN), 0.1f);

    b[0] = 1.0f;
    EXPECT_EQ(PitchCorrelation(a, b, kN), 0.1f + 1e-4f);
}

TEST(ClosedLoopPitchSearch, EqualCorrelationsChooseTheLowestDelayAndFractionZero) {
    // An all-zero target makes every candidate score 0.1.
    Excitation e;
    for (int n = 1; n <= kExcitationHistory; ++n) e.subframe()[-n] = (float)(n % 7) - 3.0f;
    UnitImpulse h;
    float x[kN] = {};
    float expected[kExcitationHistory + kN];
    std::copy(std::begin(e.buffer), std::end(e.buffer), expected);
    AdaptiveCodebookVector(expected + kExcitationHistory, 62, 0, kN);

    int fraction = 5;
    EXPECT_EQ(ClosedLoopPitchSearch(e.subframe(), x, h.h, kN, 62, 71, 40, &fraction), 62);
    EXPECT_EQ(fraction, 0);
    for (int n = 0; n < kN; ++n) EXPECT_EQ(e.subframe()[n], expected[kExcitationHistory + n]);
}

TEST(ClosedLoopPitchSearch, TwoDelaysWithEqualCorrelationChooseTheSmaller) {
    Excitation e;
    e.subframe()[-50] = 1.0f;
    e.subframe()[-53] = 1.0f;
    UnitImpulse h;
    float x[kN] = {1.0f};
    int fraction;
    EXPECT_EQ(ClosedLoopPitchSearch(e.subframe(), x, h.h, kN, 48, 54, 0, &fraction), 50);
}

TEST(ClosedLoopPitchSearch, ShortDelaysReadTheSubframeItself) {
    // Only the subframe's own residual is non-zero; the window of delay 22 reaches it.
    Excitation e;
    e.subframe()[3] = 1.0f;
    UnitImpulse h;
    float x[kN] = {};
    x[25] = 1.0f;
    int fraction;
    EXPECT_EQ(ClosedLoopPitchSearch(e.subframe(), x, h.h, kN, 20, 26, 0, &fraction), 22);
}

// A single past pulse at delay T: with the target at sample 1 the fraction +1 (vector
// centred a third of a sample later) correlates best.
struct FractionCase {
    int t0;
    int subframe;
    int fraction;
};

TEST(ClosedLoopPitchSearch, FirstSubframeTestsNoFractionAbove84) {
    const FractionCase cases[] = {{84, 0, 1},  {85, 0, 0},   {90, 0, 0}, {90, 40, 1},
                                  {143, 0, 0}, {143, 40, 1}, {30, 0, 1}};
    for (const FractionCase& c : cases) {
        Excitation e;
        e.subframe()[-c.t0] = 1.0f;
        UnitImpulse h;
        float x[kN] = {};
        x[1] = 1.0f;
        float expected[kExcitationHistory + kN];
        std::copy(std::begin(e.buffer), std::end(e.buffer), expected);
        AdaptiveCodebookVector(expected + kExcitationHistory, c.t0, c.fraction, kN);

        int fraction = 5;
        EXPECT_EQ(
            ClosedLoopPitchSearch(e.subframe(), x, h.h, kN, c.t0, c.t0, c.subframe, &fraction),
            c.t0);
        EXPECT_EQ(fraction, c.fraction) << "T0 " << c.t0 << " subframe " << c.subframe;
        for (int n = 0; n < kN; ++n) {
            EXPECT_EQ(e.subframe()[n], expected[kExcitationHistory + n]) << "n " << n;
        }
    }
}

TEST(ClosedLoopPitchSearch, FractionMinusOneWinsATieWithPlusOne) {
    // Pulses one sample either side of delay 60 make the vectors of fractions -1 and +1
    // take the same value at sample 0, larger than that of fraction 0; the search must keep
    // the -1 vector after trying +1.
    Excitation e;
    e.subframe()[-59] = 1.0f;
    e.subframe()[-61] = 1.0f;
    UnitImpulse h;
    float x[kN] = {1.0f};
    float minus[kExcitationHistory + kN];
    float plus[kExcitationHistory + kN];
    std::copy(std::begin(e.buffer), std::end(e.buffer), minus);
    std::copy(std::begin(e.buffer), std::end(e.buffer), plus);
    AdaptiveCodebookVector(minus + kExcitationHistory, 60, -1, kN);
    AdaptiveCodebookVector(plus + kExcitationHistory, 60, 1, kN);
    ASSERT_EQ(minus[kExcitationHistory], plus[kExcitationHistory]);

    int fraction = 5;
    EXPECT_EQ(ClosedLoopPitchSearch(e.subframe(), x, h.h, kN, 60, 60, 40, &fraction), 60);
    EXPECT_EQ(fraction, -1);
    for (int n = 0; n < kN; ++n) EXPECT_EQ(e.subframe()[n], minus[kExcitationHistory + n]);
}

TEST(ComputePitchGain, GainIsClampedToZeroAndOnePointTwo) {
    float y[kN] = {};
    for (int i = 0; i < 8; ++i) y[i] = (float)(i + 1);  // y.y = 204
    float yy = 204.0f;

    const struct {
        const char* name;
        float scale;  // x = scale * y
        float gain;
    } cases[] = {
        {"same direction", 1.0f, 204.0f / (float)((double)yy + 0.01f)},
        {"half", 0.5f, 102.0f / (float)((double)yy + 0.01f)},
        {"opposite", -1.0f, 0.0f},
        {"large ratio", 10.0f, 1.2f},
    };
    for (const auto& c : cases) {
        float x[kN];
        for (int i = 0; i < kN; ++i) x[i] = c.scale * y[i];
        GainCoefficients g;
        // The sums are exact here and rounded once each, as is the quotient: bit for bit.
        EXPECT_EQ(ComputePitchGain(x, y, &g, kN), c.gain) << c.name;
        EXPECT_EQ(g.k[0], (float)((double)yy + 0.01f)) << c.name;
        EXPECT_EQ(g.k[1], (float)(-2.0 * c.scale * yy + 0.01f)) << c.name;
    }
}

TEST(ComputePitchGain, OrthogonalOrZeroVectorGivesZeroGain) {
    float x[kN] = {};
    float y[kN] = {};
    x[0] = 3.0f;
    y[1] = 4.0f;
    GainCoefficients g;
    EXPECT_EQ(ComputePitchGain(x, y, &g, kN), 0.0f);
    EXPECT_EQ(g.k[0], (float)(16.0 + 0.01f));
    EXPECT_EQ(g.k[1], 0.01f);

    float zero[kN] = {};
    EXPECT_EQ(ComputePitchGain(x, zero, &g, kN), 0.0f);
    EXPECT_EQ(g.k[0], 0.01f);
    EXPECT_EQ(g.k[1], 0.01f);
}

}  // namespace
}  // namespace kt46va

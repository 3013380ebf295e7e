#include "dsp/filters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/adaptive_codebook.h"
#include "dsp/pseudo_random.h"

namespace kt46va {
namespace {

using LpVector = std::array<float, kLpSize>;

// A(z) with five conjugate root pairs well inside the unit circle: 1/A(z) is stable but
// strongly resonant, so a wrong tap or sign shows at once in its output.
LpVector ResonantFilter() {
    const double radius[5] = {0.95, 0.9, 0.85, 0.8, 0.7};
    const double angle[5] = {0.3, 0.9, 1.5, 2.1, 2.7};
    double p[kLpSize] = {1.0};
    for (int k = 0; k < 5; ++k) {
        const double c1 = -2.0 * radius[k] * std::cos(angle[k]);
        const double c2 = radius[k] * radius[k];
        for (int i = 2 * k + 2; i >= 1; --i) p[i] += c1 * p[i - 1] + (i >= 2 ? c2 * p[i - 2] : 0.0);
    }
    LpVector a;
    for (int i = 0; i < kLpSize; ++i) a[i] = (float)p[i];
    return a;
}

LpVector IdentityFilter() {
    LpVector a{};
    a[0] = 1.0f;
    return a;
}

std::vector<float> RandomSignal(int count, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> signal(count);
    for (float& x : signal) x = value(engine);
    return signal;
}

// ---------------------------------------------------------------------------------------
// SynthesisFilter

TEST(SynthesisFilter, SingleTapGivesGeometricImpulseResponse) {
    // a[k] = -g alone: y[n] = g * y[n-k], so the impulse returns every k samples, scaled by g.
    // A reversed or shifted tap order moves the echoes.
    constexpr float kGain = 0.9f;
    for (int tap : {1, 2, 5, 10}) {
        SCOPED_TRACE(testing::Message() << "tap " << tap);
        LpVector a = IdentityFilter();
        a[tap] = -kGain;
        float x[40] = {1.0f};
        float y[40];
        float memory[kLpOrder] = {};
        SynthesisFilter(a.data(), x, y, 40, memory, 1);
        float expected = 1.0f;
        for (int n = 0; n < 40; ++n) {
            if (n % tap == 0) {
                EXPECT_FLOAT_EQ(y[n], expected) << "n = " << n;
                expected *= kGain;
            } else {
                EXPECT_EQ(y[n], 0.0f) << "n = " << n;
            }
        }
    }
}

TEST(SynthesisFilter, MemoryIsOldestFirst) {
    // Zero input, memory m[j] = j + 1 and a single tap a[k] = -1: y[0] = y(-k) = m[10-k].
    for (int tap = 1; tap <= kLpOrder; ++tap) {
        LpVector a = IdentityFilter();
        a[tap] = -1.0f;
        float memory[kLpOrder];
        for (int j = 0; j < kLpOrder; ++j) memory[j] = (float)(j + 1);
        const float x[1] = {0.0f};
        float y[1];
        SynthesisFilter(a.data(), x, y, 1, memory, 0);
        EXPECT_EQ(y[0], (float)(kLpOrder - tap + 1)) << "tap " << tap;
    }
}

TEST(SynthesisFilter, MemoryAfterBlocksOfEveryLength) {
    // The updated memory is the last 10 values of (old memory, outputs): for blocks shorter
    // than 10 the old values move down. Without the update flag the memory stays as it was
    // and the output is the same. Nothing is written past the block, and length 0 writes
    // nothing at all.
    const LpVector a = ResonantFilter();
    const std::vector<float> x = RandomSignal(kMaxSynthesisLength, 1);
    const std::vector<float> start = RandomSignal(kLpOrder, 2);
    constexpr float kUntouched = 12345.0f;
    for (int length : {0, 1, 3, 9, 10, 11, 40, kMaxSynthesisLength}) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        std::vector<float> y(kMaxSynthesisLength + 1, kUntouched);
        float memory[kLpOrder];
        for (int k = 0; k < kLpOrder; ++k) memory[k] = start[k];
        SynthesisFilter(a.data(), x.data(), y.data(), length, memory, 1);
        for (int n = length; n <= kMaxSynthesisLength; ++n) EXPECT_EQ(y[n], kUntouched) << n;

        std::vector<float> joined(start.begin(), start.end());
        joined.insert(joined.end(), y.begin(), y.begin() + length);
        for (int k = 0; k < kLpOrder; ++k) {
            EXPECT_EQ(memory[k], joined[length + k]) << "memory " << k;
        }

        std::vector<float> trial(kMaxSynthesisLength + 1, kUntouched);
        float kept[kLpOrder];
        for (int k = 0; k < kLpOrder; ++k) kept[k] = start[k];
        SynthesisFilter(a.data(), x.data(), trial.data(), length, kept, 0);
        for (int k = 0; k < kLpOrder; ++k) EXPECT_EQ(kept[k], start[k]) << "memory " << k;
        EXPECT_EQ(trial, y);
    }
}

TEST(SynthesisFilter, InPlaceEqualsSeparateArrays) {
    const LpVector a = ResonantFilter();
    for (int length : {7, 40, kMaxSynthesisLength}) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        const std::vector<float> x = RandomSignal(length, 3);
        const std::vector<float> start = RandomSignal(kLpOrder, 4);

        std::vector<float> y(length);
        float memory[kLpOrder];
        for (int k = 0; k < kLpOrder; ++k) memory[k] = start[k];
        SynthesisFilter(a.data(), x.data(), y.data(), length, memory, 1);

        std::vector<float> inPlace = x;
        float inPlaceMemory[kLpOrder];
        for (int k = 0; k < kLpOrder; ++k) inPlaceMemory[k] = start[k];
        SynthesisFilter(a.data(), inPlace.data(), inPlace.data(), length, inPlaceMemory, 1);

        EXPECT_EQ(inPlace, y);
        for (int k = 0; k < kLpOrder; ++k) EXPECT_EQ(inPlaceMemory[k], memory[k]) << k;
    }
}

TEST(SynthesisFilter, IdentityFilterPassesInputAndKeepsLastTenInputs) {
    const LpVector a = IdentityFilter();
    const std::vector<float> x = RandomSignal(40, 5);
    std::vector<float> y(40);
    float memory[kLpOrder];
    for (float& m : memory) m = 7.0f;
    SynthesisFilter(a.data(), x.data(), y.data(), 40, memory, 1);
    EXPECT_EQ(y, x);
    for (int k = 0; k < kLpOrder; ++k) EXPECT_EQ(memory[k], x[30 + k]) << k;
}

// The synthesis in the codec's fixed order, one output after the other: the reference for
// the filters, which speculate and repair (memory is oldest first, as the filters take it).
std::vector<float> FixedOrderSynthesis(const LpVector& a, const std::vector<float>& x,
                                       const std::vector<float>& memory) {
    std::vector<float> w(memory);
    for (size_t n = 0; n < x.size(); ++n) {
        double s = x[n];
        for (int i = 1; i <= kLpOrder; ++i) s -= (double)a[i] * w[kLpOrder + n - i];
        w.push_back((float)s);
    }
    return w;  // the memory, then the outputs
}

// The same sums with the newest output's term last, as the filters first compute them.
std::vector<float> NewestLastSynthesis(const LpVector& a, const std::vector<float>& x,
                                       const std::vector<float>& memory) {
    std::vector<float> w(memory);
    for (size_t n = 0; n < x.size(); ++n) {
        double s = x[n];
        for (int i = kLpOrder; i >= 1; --i) s -= (double)a[i] * w[kLpOrder + n - i];
        w.push_back((float)s);
    }
    return w;
}

// y(n) = x(n) - y(n-1) - ... - y(n-10), whose poles lie on the unit circle, from a memory
// whose every other value is huge (2^40, of either sign): the huge terms cancel in part, and
// the order of the terms decides which bits of the small ones survive in the double sum.
struct HardSynthesisCase {
    LpVector a;
    std::vector<float> x;
    std::vector<float> memory;
};

HardSynthesisCase HardCase(int length, unsigned seed) {
    HardSynthesisCase c{IdentityFilter(), RandomSignal(length, seed),
                        RandomSignal(kLpOrder, seed + 1)};
    for (int i = 1; i <= kLpOrder; ++i) c.a[i] = 1.0f;
    for (int k = 0; k < kLpOrder; k += 2) c.memory[k] = c.memory[k] < 0.0f ? -0x1p40f : 0x1p40f;
    return c;
}

void ExpectSameBits(const std::vector<float>& expected, const float* actual, size_t count,
                    const char* what) {
    ASSERT_EQ(expected.size(), count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t e, v;
        std::memcpy(&e, &expected[i], sizeof e);
        std::memcpy(&v, &actual[i], sizeof v);
        ASSERT_EQ(e, v) << what << " " << i << ": " << actual[i] << ", expected " << expected[i];
    }
}

TEST(SynthesisFilter, EqualsTheFixedOrderSumsWhereAnotherOrderRoundsDifferently) {
    // The cases are chosen so that the sums with the newest term last round differently from
    // the fixed-order ones at some outputs: the filter must notice and repair each of them.
    int differing = 0;
    for (int length : {1, 2, 3, 9, 22, 39, 40, kMaxSynthesisLength}) {
        for (unsigned seed = 10; seed < 30; ++seed) {
            SCOPED_TRACE(testing::Message() << "length " << length << " seed " << seed);
            const HardSynthesisCase c = HardCase(length, seed);
            const std::vector<float> expected = FixedOrderSynthesis(c.a, c.x, c.memory);
            differing += expected != NewestLastSynthesis(c.a, c.x, c.memory);
            std::vector<float> y(length);
            std::vector<float> memory = c.memory;
            SynthesisFilter(c.a.data(), c.x.data(), y.data(), length, memory.data(), 1);
            ExpectSameBits({expected.begin() + kLpOrder, expected.end()}, y.data(), length,
                           "output");
            ExpectSameBits({expected.end() - kLpOrder, expected.end()}, memory.data(), kLpOrder,
                           "memory");
        }
    }
    EXPECT_GT(differing, 20);
}

TEST(SynthesisFilterPair, EachJobEqualsItsFixedOrderSums) {
    // Two different filters and lengths around the lane and check blocks; one job updates its
    // memory, the other filters in place.
    for (int length : {0, 1, 5, 22, 40, kMaxSynthesisLength}) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        const HardSynthesisCase first = HardCase(length, 40 + length);
        HardSynthesisCase second = HardCase(length, 80 + length);
        second.a = ResonantFilter();
        const std::vector<float> expectedFirst =
            FixedOrderSynthesis(first.a, first.x, first.memory);
        const std::vector<float> expectedSecond =
            FixedOrderSynthesis(second.a, second.x, second.memory);
        std::vector<float> y(length);
        std::vector<float> memory = first.memory;
        std::vector<float> inPlace = second.x;
        std::vector<float> kept = second.memory;
        SynthesisFilterPair({first.a.data(), first.x.data(), y.data(), memory.data(), 1},
                            {second.a.data(), inPlace.data(), inPlace.data(), kept.data(), 0},
                            length);
        ExpectSameBits({expectedFirst.begin() + kLpOrder, expectedFirst.end()}, y.data(), length,
                       "first output");
        ExpectSameBits({expectedFirst.end() - kLpOrder, expectedFirst.end()}, memory.data(),
                       kLpOrder, "first memory");
        ExpectSameBits({expectedSecond.begin() + kLpOrder, expectedSecond.end()}, inPlace.data(),
                       length, "second output");
        ExpectSameBits(second.memory, kept.data(), kLpOrder, "second memory");
    }
}

TEST(SynthesisFilterBeside, RunsBesideAfterEveryOutputInOrderAndGivesTheSameOutputs) {
    const HardSynthesisCase c = HardCase(40, 90);
    const std::vector<float> expected = FixedOrderSynthesis(c.a, c.x, c.memory);
    std::vector<float> y(40);
    std::vector<float> memory = c.memory;
    std::vector<int> calls;
    std::vector<float> speculated;
    const bool kept = SynthesisFilterBeside(
        {c.a.data(), c.x.data(), y.data(), memory.data(), 1}, 40,
        [&calls, &speculated](int n, float out) {
            calls.push_back(n);
            speculated.push_back(out);
        });
    ExpectSameBits({expected.begin() + kLpOrder, expected.end()}, y.data(), 40, "output");
    ExpectSameBits({expected.end() - kLpOrder, expected.end()}, memory.data(), kLpOrder, "memory");
    ASSERT_EQ(calls.size(), 40u);
    for (int n = 0; n < 40; ++n) EXPECT_EQ(calls[n], n);
    // Kept means that beside saw the outputs themselves; a planted error is never kept.
    if (kept) {
        ExpectSameBits(speculated, y.data(), 40, "speculated outputs");
    }
    if (kPlantSpeculationErrors) {
        EXPECT_FALSE(kept);
    }
}

TEST(SynthesisFilterBeside, KeepsTheSpeculatedOutputsOfAnEasyBlock) {
    // A short decaying filter on small integers: no reordering of its sums rounds differently.
    LpVector a = IdentityFilter();
    a[1] = -0.5f;
    a[2] = 0.25f;
    std::vector<float> x(40), y(40), memory(kLpOrder, 0.0f);
    for (int n = 0; n < 40; ++n) x[n] = (float)(n % 7) - 3.0f;
    std::vector<float> speculated;
    const bool kept =
        SynthesisFilterBeside({a.data(), x.data(), y.data(), memory.data(), 1}, 40,
                              [&speculated](int, float out) { speculated.push_back(out); });
    EXPECT_EQ(kept, !kPlantSpeculationErrors);
    if (kept) {
        ExpectSameBits(speculated, y.data(), 40, "speculated outputs");
    }
}

// ---------------------------------------------------------------------------------------
// AnalysisFilter

TEST(AnalysisFilter, SingleTapImpulseResponse) {
    // a[k] = -g alone: an impulse gives 1 at n = 0 and -g at n = k, nothing else.
    for (int tap : {1, 2, 5, 10}) {
        SCOPED_TRACE(testing::Message() << "tap " << tap);
        LpVector a = IdentityFilter();
        a[tap] = -0.9f;
        float buffer[kLpOrder + 40] = {};
        float* x = buffer + kLpOrder;
        x[0] = 1.0f;
        float y[40];
        AnalysisFilter(a.data(), x, y, 40);
        for (int n = 0; n < 40; ++n) {
            const float expected = n == 0 ? 1.0f : n == tap ? -0.9f : 0.0f;
            EXPECT_EQ(y[n], expected) << "n = " << n;
        }
    }
}

TEST(AnalysisFilter, IdentityFilterPassesInput) {
    const LpVector a = IdentityFilter();
    const std::vector<float> buffer = RandomSignal(kLpOrder + 40, 6);
    std::vector<float> y(40);
    AnalysisFilter(a.data(), buffer.data() + kLpOrder, y.data(), 40);
    EXPECT_EQ(y, std::vector<float>(buffer.begin() + kLpOrder, buffer.end()));
}

TEST(AnalysisFilter, InvertsSynthesisFilterAcrossBlocks) {
    // Two blocks through 1/A(z) with a random starting memory, the second continuing from
    // the memory the first left; A(z) over the outputs, with that memory as the history,
    // gives back both input blocks.
    const LpVector a = ResonantFilter();
    const std::vector<float> x = RandomSignal(80, 7);
    const std::vector<float> start = RandomSignal(kLpOrder, 8);
    float memory[kLpOrder];
    for (int k = 0; k < kLpOrder; ++k) memory[k] = start[k];
    std::vector<float> synthesised(start.begin(), start.end());
    synthesised.resize(kLpOrder + 80);
    SynthesisFilter(a.data(), &x[0], &synthesised[kLpOrder], 40, memory, 1);
    SynthesisFilter(a.data(), &x[40], &synthesised[kLpOrder + 40], 40, memory, 1);

    float largest = 0.0f;
    for (float s : synthesised) largest = std::fmax(largest, std::fabs(s));
    ASSERT_GT(largest, 2.0f);  // the resonances amplify: the check below is not trivial

    std::vector<float> recovered(80);
    AnalysisFilter(a.data(), &synthesised[kLpOrder], recovered.data(), 80);
    for (int n = 0; n < 80; ++n) EXPECT_NEAR(recovered[n], x[n], 1e-6f * largest) << n;
}

// ---------------------------------------------------------------------------------------
// AdaptiveCodebookVector

// Past excitation of known content at e[-depth..-1]; everything older is NaN, so a read
// beyond the promised depth spoils the output. The block itself holds stale values that
// a correct construction overwrites before it reads them.
class ExcitationBuffer {
public:
    static constexpr int kHistory = 170;

    ExcitationBuffer(int depth, float stale, unsigned seed)
        : samples_(kHistory + 40, std::numeric_limits<float>::quiet_NaN()) {
        const std::vector<float> past = RandomSignal(depth, seed);
        for (int i = 0; i < depth; ++i) current()[-depth + i] = past[i];
        for (int n = 0; n < 40; ++n) current()[n] = stale;
    }

    float* current() { return samples_.data() + kHistory; }

private:
    std::vector<float> samples_;
};

// The interpolated position of output n lies T + f/3 samples back; InterpolationFilterB30[k]
// weights a past sample k/3 of a sample away from it, for k up to 29 (entry 30 is zero).
// Computed sample by sample, each output stored before the next is formed.
std::vector<float> ReferenceAdaptiveVector(const float* excitation, int delay, int fraction,
                                           int length) {
    std::vector<float> e(excitation - ExcitationBuffer::kHistory, excitation + 40);
    float* out = e.data() + ExcitationBuffer::kHistory;
    for (int n = 0; n < length; ++n) {
        double s = 0.0;
        for (int d = -10; d <= 10; ++d) {
            const int thirds = std::abs(3 * d - fraction);  // d = n - T - j
            if (thirds < kInterpolationFilterLength - 1) {
                s += (double)out[n - delay - d] * InterpolationFilterB30[thirds];
            }
        }
        out[n] = (float)s;
    }
    return std::vector<float>(out, out + length);
}

TEST(InterpolationFilterB30, HoldsTheQuotedCoefficients) {
    const float quoted[kInterpolationFilterLength] = {
        0.898517f, 0.769271f, 0.448635f, 0.095915f,  -0.134333f, -0.178528f, -0.084919f,
        0.036952f, 0.095533f, 0.068936f, 0.0f,       -0.050404f, -0.050835f, -0.014169f,
        0.023083f, 0.033543f, 0.016774f, -0.007466f, -0.019340f, -0.013755f, 0.0f,
        0.009400f, 0.009029f, 0.002381f, -0.003658f, -0.005027f, -0.002405f, 0.001050f,
        0.002780f, 0.002145f, 0.0f,
    };
    for (int k = 0; k < kInterpolationFilterLength; ++k) {
        EXPECT_EQ(InterpolationFilterB30[k], quoted[k]) << "entry " << k;
    }
}

TEST(AdaptiveCodebookVector, IntegerDelayIsInterpolatedNotCopied) {
    // f = 0: e[n] = c0 e[n-T] + c3 (e[n-T-1] + e[n-T+1]) + c6 (e[n-T-2] + e[n-T+2]) + ...
    constexpr int kDelay = 60;
    const float* c = InterpolationFilterB30;
    ExcitationBuffer buffer(kDelay + 10, 0.0f, 11);
    float* e = buffer.current();
    float expected[40];
    float largestCopyError = 0.0f;
    for (int n = 0; n < 40; ++n) {
        const float* at = &e[n - kDelay];
        double s = (double)c[0] * at[0];
        for (int k = 1; k <= 9; ++k) s += (double)c[3 * k] * ((double)at[-k] + at[k]);
        expected[n] = (float)s;
        largestCopyError = std::fmax(largestCopyError, std::fabs(expected[n] - at[0]));
    }
    ASSERT_GT(largestCopyError, 0.05f);
    AdaptiveCodebookVector(e, kDelay, 0, 40);
    for (int n = 0; n < 40; ++n) EXPECT_NEAR(e[n], expected[n], 1e-6f) << n;
}

TEST(AdaptiveCodebookVector, MatchesSampleBySampleInterpolation) {
    // Fraction -1 reads phase 1 at base -T; +1 reads phase 2 at base -T-1. Delays below 30
    // read outputs of the same call; 144 with fraction -1 is the decoder's deepest case.
    // Samples older than e[-T-10] are NaN.
    struct Case {
        int delay;
        int fraction;
        int length;
    };
    const Case cases[] = {
        {60, 0, 40}, {60, -1, 40}, {60, 1, 40},  {20, 0, 40},  {20, -1, 40},  {20, 1, 40},
        {19, 1, 40}, {33, -1, 22}, {143, 1, 40}, {143, 0, 40}, {144, -1, 40},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << t.delay << " fraction " << t.fraction
                                        << " length " << t.length);
        ExcitationBuffer buffer(t.delay + 10, 1000.0f, 12 + t.delay);
        float* e = buffer.current();
        const std::vector<float> expected =
            ReferenceAdaptiveVector(e, t.delay, t.fraction, t.length);
        AdaptiveCodebookVector(e, t.delay, t.fraction, t.length);
        for (int n = 0; n < t.length; ++n) EXPECT_NEAR(e[n], expected[n], 1e-5f) << n;
        for (int n = t.length; n < 40; ++n) EXPECT_EQ(e[n], 1000.0f) << n;
    }
}

TEST(AdaptiveCodebookVector, ShortDelayRepeatsOutputsOfTheSameCall) {
    // T = 20: from n = 10 on, the newest sample read is an output of this call, so what the
    // block held before the call makes no difference, and the result is the sequential one.
    ExcitationBuffer first(30, 1000.0f, 13);
    ExcitationBuffer second(30, -1000.0f, 13);
    const std::vector<float> expected = ReferenceAdaptiveVector(first.current(), 20, 0, 40);
    AdaptiveCodebookVector(first.current(), 20, 0, 40);
    AdaptiveCodebookVector(second.current(), 20, 0, 40);
    for (int n = 0; n < 40; ++n) {
        EXPECT_EQ(first.current()[n], second.current()[n]) << n;
        EXPECT_NEAR(first.current()[n], expected[n], 1e-5f) << n;
    }
}

// ---------------------------------------------------------------------------------------
// ExpandBandwidth

TEST(ExpandBandwidth, ScalesByRunningPowerOfFactor) {
    const LpVector a = ResonantFilter();
    for (float gamma : {1.0f, 0.55f, 0.7f, 0.75f}) {
        SCOPED_TRACE(testing::Message() << "gamma " << gamma);
        LpVector b;
        ExpandBandwidth(a.data(), PowersOf(gamma), b.data());
        EXPECT_EQ(b[0], a[0]);
        float power = 1.0f;
        for (int i = 1; i <= kLpOrder; ++i) {
            power *= gamma;
            EXPECT_EQ(b[i], a[i] * power) << "coefficient " << i;
        }
        if (gamma == 1.0f) {
            EXPECT_EQ(b, a);
        }
        // The running product stays within rounding of the true power.
        EXPECT_NEAR(b[kLpOrder], a[kLpOrder] * std::pow(gamma, kLpOrder),
                    1e-6 * std::fabs(a[kLpOrder]));
    }
}

// The codec's factors have their powers formed when compiling; they must be the powers the
// processor forms by repeated float multiplication.
TEST(ExpandBandwidth, PowersFormedWhenCompilingEqualThoseFormedWhenRunning) {
    constexpr BandwidthPowers kCompiled[] = {PowersOf(0.55f), PowersOf(0.7f), PowersOf(0.75f)};
    volatile float factors[] = {0.55f, 0.7f, 0.75f};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(testing::Message() << "gamma " << factors[f]);
        std::vector<float> running;
        float power = 1.0f;
        for (int i = 0; i < kLpSize; ++i) {
            running.push_back(power);
            power *= factors[f];
        }
        ExpectSameBits(running, kCompiled[f].value, kLpSize, "power");
    }
}

// ---------------------------------------------------------------------------------------
// PseudoRandom16

// From the reset seed, each value and the field a lost frame takes from it: the pulse
// positions from the first (13 bits), the signs from the second (4 bits), and so on for the
// second subframe.
TEST(PseudoRandom16, SequenceFromResetSeed) {
    const struct {
        int16_t value;
        int mask;
        int field;
    } rows[] = {{3242, 0x1FFF, 3242}, {23867, 0xF, 11}, {-11048, 0x1FFF, 5336}, {-9455, 0xF, 1}};
    int16_t seed = kRandomSeedReset;
    for (const auto& row : rows) {
        EXPECT_EQ(PseudoRandom16(&seed), row.value);
        EXPECT_EQ(seed, row.value);
        EXPECT_EQ(row.value & row.mask, row.field);
    }
}

// ---------------------------------------------------------------------------------------
// CopyFloats and ZeroFloats

TEST(CopyFloats, ShiftsDownWithinOneBuffer) {
    float buffer[20];
    for (int i = 0; i < 20; ++i) buffer[i] = (float)i;
    CopyFloats(&buffer[5], &buffer[0], 15);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(buffer[i], (float)(i + 5)) << i;
    for (int i = 15; i < 20; ++i) EXPECT_EQ(buffer[i], (float)i) << i;
}

TEST(CopyFloats, ZeroOrNegativeCountsDoNothing) {
    for (int count : {0, -1, -40}) {
        SCOPED_TRACE(testing::Message() << "count " << count);
        float values[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        const float source[4] = {9.0f, 9.0f, 9.0f, 9.0f};
        CopyFloats(source, values, count);
        ZeroFloats(values + 1, count);
        EXPECT_EQ(values[0], 1.0f);
        EXPECT_EQ(values[1], 2.0f);
        EXPECT_EQ(values[2], 3.0f);
        EXPECT_EQ(values[3], 4.0f);
    }
}

TEST(ZeroFloats, ClearsExactlyTheCount) {
    float values[6] = {1, 2, 3, 4, 5, 6};
    ZeroFloats(values + 1, 4);
    const float expected[6] = {1, 0, 0, 0, 0, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], expected[i]) << i;
}

}  // namespace
}  // namespace kt46va

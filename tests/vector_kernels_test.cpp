#include "dsp/vector_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dsp/adaptive_codebook.h"
#include "dsp/codec_constants.h"

namespace kt46va {
namespace {

struct NamedKernels {
    std::string name;
    const VectorKernels* kernels;
};

// Every table this processor can run, besides the portable reference.
std::vector<NamedKernels> RunnableTables() {
    std::vector<NamedKernels> tables = {{"baseline", &kBaselineKernels}};
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) tables.push_back({"avx2", &kAvx2Kernels});
#endif
    return tables;
}

// Values of every kind a sum can meet: wide magnitudes, exact and negative zeros and
// subnormals. A quarter are +-1e8 exactly, so that large terms cancel each other and the
// result depends on the order in which the small ones were added.
std::vector<float> MixedValues(std::mt19937& generator, int count) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_int_distribution<int> kind(0, 19);
    std::uniform_real_distribution<float> exponent(-3.0f, 5.0f);
    std::vector<float> values(count);
    for (float& v : values) {
        switch (kind(generator)) {
            case 0:
                v = 0.0f;
                break;
            case 1:
                v = -0.0f;
                break;
            case 2:
                v = 1e-41f * normal(generator);
                break;
            case 3:
            case 4:
            case 5:
            case 6:
            case 7:
                v = normal(generator) < 0.0f ? -1e8f : 1e8f;
                break;
            default:
                v = normal(generator) * std::pow(10.0f, exponent(generator));
                break;
        }
    }
    return values;
}

void ExpectSameBits(const std::vector<float>& expected, const std::vector<float>& actual,
                    const std::string& what) {
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(0, std::memcmp(&expected[i], &actual[i], sizeof(float)))
            << what << ": entry " << i << " is " << actual[i] << ", expected " << expected[i];
    }
}

// Huge terms that cancel exactly with small ones between them: a sum in another order keeps
// or loses the small ones, which then show in the rounded result.
std::vector<float> CancellingValues(int count) {
    std::vector<float> values(count);
    constexpr float kHuge = 1.15292150e18f;  // 2^60
    for (int i = 0; i < count; ++i) {
        const float small = (float)(1 + i % 7);
        values[i] = i % 4 == 0 ? kHuge : i % 4 == 2 ? -kHuge : small;
    }
    return values;
}

// Lengths and lag counts around the block sizes, and the largest the codec uses.
const int kShapes[][2] = {{1, 1},    {3, 7},   {40, 1},  {40, 7},  {40, 8},   {40, 9},
                          {40, 10},  {40, 16}, {40, 17}, {40, 40}, {40, 62},  {17, 33},
                          {240, 11}, {240, 8}, {5, 64},  {39, 31}, {240, 130}};

TEST(VectorKernels, CorrelationsEqualThePortableLoopsBitForBit) {
    std::mt19937 generator(8);
    for (const NamedKernels& table : RunnableTables()) {
        for (const auto& shape : kShapes) {
            const int length = shape[0];
            const int lags = shape[1];
            for (const bool cancelling : {false, true}) {
                const std::vector<float> a =
                    cancelling ? std::vector<float>(length, 1.0f) : MixedValues(generator, length);
                const std::vector<float> b =
                    cancelling ? CancellingValues(length + PaddedLagCount(lags))
                               : MixedValues(generator, length + PaddedLagCount(lags));
                for (const double init : {0.0, 0.01, -1e9}) {
                    std::vector<float> expected(lags);
                    std::vector<float> actual(lags);
                    kPortableKernels.correlateInDouble(a.data(), b.data(), length, lags, init,
                                                       expected.data());
                    table.kernels->correlateInDouble(a.data(), b.data(), length, lags, init,
                                                     actual.data());
                    ExpectSameBits(expected, actual,
                                   table.name + " in double, " + std::to_string(length) + " by " +
                                       std::to_string(lags));
                    kPortableKernels.correlateInFloat(a.data(), b.data(), length, lags, (float)init,
                                                      expected.data());
                    table.kernels->correlateInFloat(a.data(), b.data(), length, lags, (float)init,
                                                    actual.data());
                    ExpectSameBits(expected, actual,
                                   table.name + " in float, " + std::to_string(length) + " by " +
                                       std::to_string(lags));
                }
            }
        }
    }
}

// Every delay whose right-hand taps stay behind the output (more than the ten taps, below
// the 19 1/3 a frame can code) with every fraction, over whole and partial subframes; delays
// below 40 repeat the vector's own outputs within the call.
TEST(VectorKernels, AdaptiveCodebookVectorEqualsThePortableLoopBitForBit) {
    std::mt19937 generator(9);
    constexpr int kLongest = kSubframeLength + 3;
    for (const NamedKernels& table : RunnableTables()) {
        for (int delay = kInterpolationTaps + 1; delay <= kMaxPitchDelay; ++delay) {
            for (int fraction = -1; fraction <= 1; ++fraction) {
                for (const int length : {kSubframeLength, 1, 7, kLongest}) {
                    std::vector<float> past = MixedValues(generator, kExcitationHistory + kLongest);
                    // Around the first output's centre: two huge samples that cancel (they
                    // meet the same tap weight) between small ones, so that the first output
                    // shows any change in the order of its sum.
                    const int centre = kExcitationHistory - delay - (fraction > 0 ? 1 : 0);
                    for (int m = -kInterpolationTaps + 1; m <= kInterpolationTaps; ++m) {
                        if (centre + m < kExcitationHistory) past[centre + m] = 0.0f;
                    }
                    const float around[] = {0.7f, 1e15f, 0.3f};
                    for (int m = 0; m < 3 && centre + m < kExcitationHistory; ++m) {
                        past[centre + m] = around[m];
                    }
                    past[centre - 1] = -1e15f;
                    std::vector<float> expected = past;
                    std::vector<float> actual = past;
                    kPortableKernels.adaptiveCodebookVector(&expected[kExcitationHistory], delay,
                                                            fraction, length);
                    table.kernels->adaptiveCodebookVector(&actual[kExcitationHistory], delay,
                                                          fraction, length);
                    ExpectSameBits(expected, actual,
                                   table.name + " delay " + std::to_string(delay) + " fraction " +
                                       std::to_string(fraction) + " length " +
                                       std::to_string(length));
                }
            }
        }
    }
}

TEST(VectorKernels, PulseDiagonalsEqualThePortableLoopBitForBit) {
    std::mt19937 generator(10);
    for (const NamedKernels& table : RunnableTables()) {
        for (int trial = 0; trial < 8; ++trial) {
            // Mixed values, then huge terms that cancel along every diagonal.
            const std::vector<float> h = trial % 2 == 0 ? MixedValues(generator, kPulseDiagonals)
                                                        : CancellingValues(kPulseDiagonals);
            std::vector<float> expected(kPulseDiagonals * kPulseDiagonals);
            std::vector<float> actual(kPulseDiagonals * kPulseDiagonals);
            kPortableKernels.pulseDiagonals(
                h.data(), reinterpret_cast<float(*)[kPulseDiagonals]>(expected.data()));
            table.kernels->pulseDiagonals(
                h.data(), reinterpret_cast<float(*)[kPulseDiagonals]>(actual.data()));
            ExpectSameBits(expected, actual, table.name + " trial " + std::to_string(trial));
        }
    }
}

TEST(VectorKernels, AnalysisFilterEqualsThePortableLoopBitForBit) {
    std::mt19937 generator(12);
    for (const NamedKernels& table : RunnableTables()) {
        for (int length : {0, 1, 3, 4, 5, 22, 40, 41, 80}) {
            for (const bool cancelling : {false, true}) {
                const std::vector<float> a = cancelling ? std::vector<float>(kLpSize, 1.0f)
                                                        : MixedValues(generator, kLpSize);
                const std::vector<float> x = cancelling ? CancellingValues(kLpOrder + length)
                                                        : MixedValues(generator, kLpOrder + length);
                std::vector<float> expected(length);
                std::vector<float> actual(length);
                kPortableKernels.analysisFilter(a.data(), x.data() + kLpOrder, expected.data(),
                                                length);
                table.kernels->analysisFilter(a.data(), x.data() + kLpOrder, actual.data(), length);
                ExpectSameBits(expected, actual, table.name + " length " + std::to_string(length));
            }
        }
    }
}

TEST(VectorKernels, SquaredDistancesEqualThePortableLoopBitForBit) {
    std::mt19937 generator(14);
    for (const NamedKernels& table : RunnableTables()) {
        for (int rows : {8, 16, 32, 128}) {
            for (const bool cancelling : {false, true}) {
                const std::vector<float> target = cancelling ? CancellingValues(kLpOrder)
                                                             : MixedValues(generator, kLpOrder);
                const std::vector<float> columns = MixedValues(generator, kLpOrder * rows);
                std::vector<float> expected(rows);
                std::vector<float> actual(rows);
                kPortableKernels.squaredDistances(target.data(), columns.data(), rows,
                                                  expected.data());
                table.kernels->squaredDistances(target.data(), columns.data(), rows,
                                                actual.data());
                ExpectSameBits(expected, actual, table.name + " rows " + std::to_string(rows));
            }
        }
    }
}

// Magnitudes of every kind, not-a-numbers and infinities of either sign among them, at every
// position of the lanes and of the scalar tail: every table finds the portable loop's largest.
TEST(VectorKernels, LargestMagnitudeBitsEqualThePortableLoop) {
    std::mt19937 generator(15);
    const float specials[] = {NAN, -NAN, INFINITY, -INFINITY, -0.0f, 3e38f, -1e-45f};
    for (const NamedKernels& table : RunnableTables()) {
        for (int count : {0, 1, 7, 8, 15, 16, 17, 31, 33, 143, 154}) {
            for (int special = -1; special < (int)std::size(specials); ++special) {
                std::vector<float> values = MixedValues(generator, count);
                if (special >= 0 && count > 0) {
                    values[generator() % count] = specials[special];
                }
                for (const int32_t start : {0, 0x3F800000, 0x7F800000}) {
                    const int32_t expected =
                        kPortableKernels.largestMagnitudeBits(values.data(), count, start);
                    EXPECT_EQ(table.kernels->largestMagnitudeBits(values.data(), count, start),
                              expected)
                        << table.name << " count " << count << " special " << special;
                }
            }
        }
    }
}

// Synthesis outputs formed in the fixed order from their history, then one or two of them
// made wrong: every table names the first wrong one, or the length when none is.
TEST(VectorKernels, SynthesisCheckFindsTheFirstWrongOutput) {
    std::mt19937 generator(11);
    for (const NamedKernels& table : RunnableTables()) {
        for (int length : {0, 1, 2, 3, 4, 5, 7, 8, 9, 22, 40, 90}) {
            const std::vector<float> a = MixedValues(generator, kLpOrder + 1);
            const std::vector<float> x = MixedValues(generator, length);
            std::vector<float> narrow = MixedValues(generator, kLpOrder + length);
            std::vector<double> wide(kLpOrder + length);
            for (int k = 0; k < kLpOrder; ++k) wide[k] = narrow[k];
            for (int n = 0; n < length; ++n) {
                double s = x[n];
                for (int i = 1; i <= kLpOrder; ++i) s -= (double)a[i] * wide[kLpOrder + n - i];
                narrow[kLpOrder + n] = (float)s;
                wide[kLpOrder + n] = narrow[kLpOrder + n];
            }
            const auto first = [&](const std::vector<float>& outputs) {
                std::vector<double> widened(outputs.begin(), outputs.end());
                const int portable = kPortableKernels.firstSynthesisMismatch(
                    a.data(), x.data(), widened.data() + kLpOrder, outputs.data() + kLpOrder,
                    length);
                const int vector = table.kernels->firstSynthesisMismatch(
                    a.data(), x.data(), widened.data() + kLpOrder, outputs.data() + kLpOrder,
                    length);
                EXPECT_EQ(portable, vector) << table.name << " length " << length;
                return vector;
            };
            EXPECT_EQ(first(narrow), length) << table.name << " length " << length;
            for (int wrong = 0; wrong < length; ++wrong) {
                std::vector<float> outputs = narrow;
                // The last bit only, or the sign of a zero: the check compares bits.
                uint32_t bits;
                std::memcpy(&bits, &outputs[kLpOrder + wrong], sizeof bits);
                bits ^= outputs[kLpOrder + wrong] == 0.0f ? 0x80000000u : 1u;
                std::memcpy(&outputs[kLpOrder + wrong], &bits, sizeof bits);
                if (wrong + 3 < length) outputs[kLpOrder + wrong + 3] += 1.0f;
                EXPECT_EQ(first(outputs), wrong) << table.name << " length " << length;
            }
        }
    }
}

TEST(VectorKernels, TheChosenTableIsOneOfTheRunnableOnes) {
    const VectorKernels* chosen = &Kernels();
    bool found = false;
    for (const NamedKernels& table : RunnableTables()) found |= table.kernels == chosen;
    EXPECT_TRUE(found);
    EXPECT_EQ(chosen, &Kernels());
}

}  // namespace
}  // namespace kt46va

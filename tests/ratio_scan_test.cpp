#include "encoder/ratio_scan.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace kt46va {
namespace {

struct Candidates {
    std::vector<float> squared;
    std::vector<float> alpha;
};

void ExpectSameAsTheScan(const Candidates& c) {
    const int count = (int)c.squared.size();
    EXPECT_EQ(ScanForBestRatio(c.squared.data(), c.alpha.data(), count),
              ScanForBestRatioInOrder(c.squared.data(), c.alpha.data(), count));
}

float StepsAway(float value, int steps) {
    for (; steps > 0; --steps) value = std::nextafter(value, 1e38f);
    for (; steps < 0; ++steps) value = std::nextafter(value, -1e38f);
    return value;
}

// Squared sums and energies as the pulse searches form them: a correlation sum squared, and an
// energy of about the same scale, both at a scale drawn per list.
Candidates SpeechLike(std::mt19937& generator, int count) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-30, 30);
    const float scale = std::ldexp(1.0f, exponent(generator));
    Candidates c;
    for (int i = 0; i < count; ++i) {
        const float correlation = scale * (0.5f + unit(generator));
        c.squared.push_back(correlation * correlation);
        c.alpha.push_back(scale * scale * (0.25f + unit(generator)));
    }
    return c;
}

TEST(RatioScan, AgreesWithTheScanOnSpeechLikeLists) {
    std::mt19937 generator(28);
    for (int trial = 0; trial < 100000; ++trial) {
        ExpectSameAsTheScan(SpeechLike(generator, trial % 2 ? 64 : 16));
    }
}

// The cases where a fast decision could go wrong: a second candidate whose ratio equals the
// best one's, or lies a few float steps from it in either of its two values, before or after
// the best. The scan's strict comparison of rounded products decides those.
TEST(RatioScan, AgreesWithTheScanWhenRatiosAreTiedOrNearlyTied) {
    std::mt19937 generator(1);
    std::uniform_int_distribution<int> position(0, 63);
    std::uniform_int_distribution<int> steps(-40, 40);
    for (int trial = 0; trial < 100000; ++trial) {
        Candidates c = SpeechLike(generator, 64);
        const int best = ScanForBestRatioInOrder(c.squared.data(), c.alpha.data(), 64);
        const int other = position(generator);
        const float ratioScale = trial % 3 == 0 ? 1.0f : 2.0f;  // the same ratio, other values
        c.squared[other] = StepsAway(c.squared[best] * ratioScale, steps(generator));
        c.alpha[other] = StepsAway(c.alpha[best] * ratioScale, trial % 2 ? steps(generator) : 0);
        ExpectSameAsTheScan(c);
    }
}

struct OddCase {
    const char* name;
    float squared;  // put at every second position of a speech-like list
    float alpha;
};

// Values outside the range the fast decision is proven for, zeros and values that are not
// numbers: the scan decides, and its answer (even "none") is returned.
TEST(RatioScan, AgreesWithTheScanOnZerosExtremesAndValuesThatAreNotNumbers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const OddCase cases[] = {
        {"zero energy", 1.0f, 0.0f},          {"negative zero energy", 1.0f, -0.0f},
        {"negative energy", 1.0f, -1e-3f},    {"zero sum", 0.0f, 1.0f},
        {"tiny energy", 1e-3f, 1e-20f},       {"huge sum", 1e20f, 1.0f},
        {"subnormal sum", 1e-40f, 1.0f},      {"infinite sum", infinity, 1.0f},
        {"infinite energy", 1.0f, infinity},  {"not a number", nan, 1.0f},
        {"energy not a number", 1.0f, nan},   {"negative sum", -1.0f, 1.0f},
    };
    std::mt19937 generator(2);
    for (const OddCase& odd : cases) {
        SCOPED_TRACE(odd.name);
        for (int phase = 0; phase < 2; ++phase) {
            Candidates c = SpeechLike(generator, 64);
            for (int i = phase; i < 64; i += 2) {
                c.squared[i] = odd.squared;
                c.alpha[i] = odd.alpha;
            }
            ExpectSameAsTheScan(c);
            Candidates all = {std::vector<float>(16, odd.squared), std::vector<float>(16, odd.alpha)};
            ExpectSameAsTheScan(all);
        }
    }
    // Every list the same candidate: the first is kept.
    Candidates equal = {std::vector<float>(64, 4.0f), std::vector<float>(64, 2.0f)};
    EXPECT_EQ(ScanForBestRatio(equal.squared.data(), equal.alpha.data(), 64), 0);
    // A list of zero energies and zero sums takes nothing at all.
    Candidates silent = {std::vector<float>(16, 0.0f), std::vector<float>(16, 0.0f)};
    EXPECT_EQ(ScanForBestRatio(silent.squared.data(), silent.alpha.data(), 16), -1);
}

TEST(RatioScan, KeepsTheFirstOfEqualBestsAndALaterClearlyBetterOne) {
    Candidates c = {std::vector<float>(16, 1.0f), std::vector<float>(16, 1.0f)};
    c.squared[5] = 3.0f;
    c.squared[9] = 3.0f;
    EXPECT_EQ(ScanForBestRatio(c.squared.data(), c.alpha.data(), 16), 5);
    c.squared[15] = 3.01f;
    EXPECT_EQ(ScanForBestRatio(c.squared.data(), c.alpha.data(), 16), 15);
}

}  // namespace
}  // namespace kt46va

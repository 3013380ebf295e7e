#include "encoder/algebraic_codebook.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/codec_constants.h"

namespace kt46va {
namespace {

constexpr int kN = kSubframeLength;
constexpr int kNoSharpening = 60;  // any delay of 40 or more

// Uniform in [-1, 1) from the generator's raw output, the same on every platform.
float Uniform(std::mt19937& generator) {
    return (float)(generator() / 4294967296.0 * 2.0 - 1.0);
}

// A decaying, oscillating impulse response with h(0) = 1, like that of a weighted
// synthesis filter.
void RandomImpulseResponse(std::mt19937& generator, float* h) {
    double radius = 0.75 + 0.2 * (Uniform(generator) + 1.0) / 2.0;
    double angle = 0.2 + 1.2 * (Uniform(generator) + 1.0) / 2.0;
    for (int n = 0; n < kN; ++n) {
        h[n] = (float)(std::pow(radius, n) * std::cos(angle * n) +
                       (n ? 0.05 * Uniform(generator) : 0.0));
    }
}

double Phi(const float* h, int i, int j) {
    double sum = 0.0;
    for (int n = std::max(i, j); n < kN; ++n) sum += (double)h[n - i] * h[n - j];
    return sum;
}

struct SearchResult {
    int index;
    int signs;
    float c[kN];
    float z[kN];
};

SearchResult Search(const float* target, float* h, int t0, float beta) {
    SearchResult r;
    r.index = AlgebraicCodebookSearch(target, h, t0, beta, r.c, r.z, &r.signs);
    return r;
}

struct UnitTargetCase {
    const char* name;
    std::vector<std::pair<int, float>> samples;  // target samples, all others zero
    int index;
    int signs;
};

// With a unit impulse response d is the target and every pulse has the same energy, so the
// search maximises the sum of |d| over the pulses, first candidate on ties.
TEST(AlgebraicCodebookSearch, UnitImpulseResponseCases) {
    const float u = std::ldexp(1.0f, -27);  // tiny: |d| + 2 rounds to 2 for 1u, 2u and 3u
    const UnitTargetCase cases[] = {
        {"all-zero target, zero counts as positive", {}, 0, 15},
        {"single negative sample at 12", {{12, -100.0f}}, 128, 11},
        {"last entries of every track", {{35, 100}, {36, 100}, {37, 100}, {39, 100}}, 8191, 15},
        {"pulse 3 on track 4", {{4, 100.0f}}, 512, 15},
        {"pulse 3 on track 3, negative", {{3, -100.0f}}, 0, 7},
        {"equal |d| on one track: lower position first", {{2, 100}, {7, 100}}, 0, 15},
        {"rounded |d| + 2 tie: lowest two positions start",
         {{2, u}, {7, 2 * u}, {12, 3 * u}, {3, u}, {8, 2 * u}, {13, 3 * u}},
         2112,
         15},
    };
    for (const UnitTargetCase& c : cases) {
        float h[kN] = {1.0f};
        float target[kN] = {};
        for (const auto& [position, value] : c.samples) target[position] = value;
        SearchResult r = Search(target, h, kNoSharpening, 0.5f);
        EXPECT_EQ(r.index, c.index) << c.name;
        EXPECT_EQ(r.signs, c.signs) << c.name;
    }
}

TEST(AlgebraicCodebookSearch, ZeroTargetPutsPositivePulsesAtTheFirstPositions) {
    std::mt19937 generator(7);
    float h[kN];
    RandomImpulseResponse(generator, h);
    float target[kN] = {};
    SearchResult r = Search(target, h, kNoSharpening, 0.5f);
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(r.signs, 15);
    for (int n = 0; n < kN; ++n) EXPECT_EQ(r.c[n], n < 4 ? 1.0f : 0.0f) << "n " << n;
}

TEST(AlgebraicCodebookSearch, NegativePulseEntersCodeAndFilteredVectors) {
    float h[kN] = {1.0f};
    float target[kN] = {};
    target[12] = -100.0f;
    SearchResult r = Search(target, h, kNoSharpening, 0.5f);
    ASSERT_EQ(r.index, 128);
    for (int n = 0; n < kN; ++n) {
        float expected = n == 12 ? -1.0f : (n == 0 || n == 1 || n == 3) ? 1.0f : 0.0f;
        EXPECT_EQ(r.c[n], expected) << "n " << n;
        EXPECT_EQ(r.z[n], expected) << "n " << n;
    }
}

TEST(AlgebraicCodebookSearch, SharpeningAppliesOnlyBelowDelay40) {
    const struct {
        int t0;
        int sharpenedFrom;  // first changed sample of h and c, kN for none
    } cases[] = {{39, 39}, {40, kN}, {60, kN}, {20, 20}};
    std::mt19937 generator(11);
    float original[kN];
    RandomImpulseResponse(generator, original);
    const float beta = 0.6f;
    for (const auto& c : cases) {
        float h[kN];
        std::copy(original, original + kN, h);
        float target[kN] = {};
        SearchResult r = Search(target, h, c.t0, beta);
        ASSERT_EQ(r.index, 0);  // pulses at 0, 1, 2 and 3
        for (int n = 0; n < kN; ++n) {
            if (n < c.sharpenedFrom) {
                EXPECT_EQ(h[n], original[n]) << "T0 " << c.t0 << " n " << n;
            } else {
                EXPECT_NEAR(h[n], original[n] + beta * original[n - c.t0], 1e-6)
                    << "T0 " << c.t0 << " n " << n;
            }
            int back = n - c.t0;
            float sharpenedC =
                (n < 4 ? 1.0f : 0.0f) + (n >= c.sharpenedFrom && back < 4 ? beta : 0.0f);
            EXPECT_EQ(r.c[n], sharpenedC) << "T0 " << c.t0 << " n " << n;
        }
    }
}

TEST(AlgebraicCodebookSearch, FilteredVectorIsTheCodeVectorThroughTheFilter) {
    // z comes from the sharpened impulse response, which equals the sharpened code vector
    // filtered by the original response.
    std::mt19937 generator(3);
    for (int t0 : {20, 27, 39, 40, 100}) {
        float original[kN];
        RandomImpulseResponse(generator, original);
        float h[kN];
        std::copy(original, original + kN, h);
        float target[kN];
        for (float& v : target) v = 1000.0f * Uniform(generator);
        SearchResult r = Search(target, h, t0, 0.7f);
        for (int n = 0; n < kN; ++n) {
            double expected = 0.0;
            for (int k = 0; k <= n; ++k) expected += (double)r.c[k] * original[n - k];
            EXPECT_NEAR(r.z[n], expected, 1e-5) << "T0 " << t0 << " n " << n;
        }
    }
}

TEST(ComputePulseCorrelationMatrix, HoldsDiagonalsThenNineCrossBlocks) {
    const std::pair<int, int> pairs[] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                         {1, 3}, {1, 4}, {2, 3}, {2, 4}};
    std::mt19937 generator(5);
    float h[kN];
    RandomImpulseResponse(generator, h);
    float matrix[kPulseCorrelationMatrixSize];
    ComputePulseCorrelationMatrix(h, matrix);
    const double tolerance = 1e-5 * Phi(h, 0, 0);
    for (int t = 0; t < 5; ++t) {
        for (int k = 0; k < 8; ++k) {
            EXPECT_NEAR(matrix[8 * t + k], Phi(h, 5 * k + t, 5 * k + t), tolerance);
        }
    }
    int offset = 40;
    for (const auto& [a, b] : pairs) {
        for (int ka = 0; ka < 8; ++ka) {
            for (int kb = 0; kb < 8; ++kb) {
                EXPECT_NEAR(matrix[offset + 8 * ka + kb], Phi(h, 5 * ka + a, 5 * kb + b), tolerance)
                    << "tracks " << a << "," << b << " entries " << ka << "," << kb;
            }
        }
        offset += 64;
    }
    EXPECT_EQ(offset, kPulseCorrelationMatrixSize);
}

// An independent, direct evaluation of the 320 combinations that the depth-first search
// examines: criterion (sum of |d|)^2 over half the energy of the filtered signed pulses.
class BruteForce {
public:
    BruteForce(const float* h, const float* d) : h_(h) {
        for (int n = 0; n < kN; ++n) {
            sign_[n] = d[n] < 0.0f ? -1.0 : 1.0;
            abs_[n] = std::fabs((double)d[n]);
        }
    }

    // Positions by pulse (pulse 3 on track 3 or 4).
    std::vector<int> Best() const {
        const int searches[4][4] = {{2, 3, 0, 1}, {3, 0, 1, 2}, {2, 4, 0, 1}, {4, 0, 1, 2}};
        std::vector<int> best;
        double bestCriterion = -1.0;
        for (const auto& tracks : searches) {
            std::vector<int> pulses = Run(tracks[0], tracks[1], tracks[2], tracks[3]);
            double criterion = Criterion(pulses);
            if (criterion > bestCriterion) {
                bestCriterion = criterion;
                best = pulses;
            }
        }
        return best;
    }

    double Criterion(const std::vector<int>& positions) const {
        double correlation = 0.0;
        double alpha = 0.0;
        for (size_t i = 0; i < positions.size(); ++i) {
            correlation += abs_[positions[i]];
            alpha += 0.5 * Phi(h_, positions[i], positions[i]);
            for (size_t j = i + 1; j < positions.size(); ++j) {
                alpha +=
                    sign_[positions[i]] * sign_[positions[j]] * Phi(h_, positions[i], positions[j]);
            }
        }
        return correlation * correlation / alpha;
    }

private:
    std::vector<int> Run(int start, int partner, int outer, int inner) const {
        int first = start;
        for (int p = start; p < kN; p += 5)
            if (abs_[p] > abs_[first]) first = p;
        int second = first == start ? start + 5 : start;
        for (int p = start; p < kN; p += 5) {
            if (p != first && abs_[p] > abs_[second]) second = p;
        }
        std::vector<int> pair;
        double best = -1.0;
        for (int s : {first, second}) {
            for (int p = partner; p < kN; p += 5) {
                double criterion = Criterion({s, p});
                if (criterion > best) {
                    best = criterion;
                    pair = {s, p};
                }
            }
        }
        std::vector<int> full;
        best = -1.0;
        for (int o = outer; o < kN; o += 5) {
            for (int i = inner; i < kN; i += 5) {
                double criterion = Criterion({pair[0], pair[1], o, i});
                if (criterion > best) {
                    best = criterion;
                    full = {pair[0], pair[1], o, i};
                }
            }
        }
        std::vector<int> byPulse(4);
        for (int p : full) byPulse[std::min(p % 5, 3)] = p;
        return byPulse;
    }

    const float* h_;
    double sign_[kN];
    double abs_[kN];
};

TEST(DepthFirstPulseSearch, MatchesDirectEvaluationOfTheSameCombinations) {
    std::mt19937 generator(2024);
    for (int trial = 0; trial < 200; ++trial) {
        float h[kN];
        RandomImpulseResponse(generator, h);
        float d[kN];
        for (float& v : d) v = 500.0f * Uniform(generator);
        BruteForce reference(h, d);
        std::vector<int> expected = reference.Best();

        float matrix[kPulseCorrelationMatrixSize];
        ComputePulseCorrelationMatrix(h, matrix);
        float searched[kN];
        std::copy(d, d + kN, searched);
        float c[kN];
        float z[kN];
        int signs;
        int index = DepthFirstPulseSearch(searched, matrix, h, c, z, &signs);

        int expectedIndex = expected[0] / 5 + 8 * (expected[1] / 5) + 64 * (expected[2] / 5) +
                            512 * (2 * (expected[3] / 5) + (expected[3] % 5 == 4 ? 1 : 0));
        int expectedSigns = 0;
        for (int k = 0; k < 4; ++k) expectedSigns |= (d[expected[k]] >= 0.0f ? 1 : 0) << k;
        ASSERT_EQ(index, expectedIndex) << "trial " << trial;
        ASSERT_EQ(signs, expectedSigns) << "trial " << trial;

        // The outputs agree with the chosen pulses: d became |d|, c has exactly the four
        // signed pulses, and the criterion formed from c and z is the reference's.
        int pulses = 0;
        double correlation = 0.0;
        double energy = 0.0;
        for (int n = 0; n < kN; ++n) {
            EXPECT_EQ(searched[n], std::fabs(d[n]));
            pulses += c[n] != 0.0f;
            correlation += (double)c[n] * d[n];
            energy += (double)z[n] * z[n];
        }
        EXPECT_EQ(pulses, 4);
        EXPECT_NEAR(correlation * correlation / (0.5 * energy), reference.Criterion(expected),
                    1e-4 * reference.Criterion(expected));
    }
}

}  // namespace
}  // namespace kt46va

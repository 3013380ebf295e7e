#include "dsp/lsp_codebook.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace kt46va {
namespace {

constexpr double kPi = 3.14159265358979323846;

using Lsf = std::array<float, kLpOrder>;

// ---------------------------------------------------------------------------------------
// Tables

TEST(LspTables, QuotedRows) {
    struct Row {
        const char* name;
        const float* actual;
        std::array<float, kLpOrder> expected;
    };
    const Row rows[] = {
        {"LspCodebook1[0]",
         LspCodebook1[0],
         {0.1814f, 0.2647f, 0.4580f, 1.1077f, 1.4813f, 1.7022f, 2.1953f, 2.3405f, 2.5867f,
          2.6636f}},
        {"LspCodebook1[127]",
         LspCodebook1[127],
         {0.2101f, 0.3146f, 0.6779f, 0.8783f, 1.0561f, 1.3045f, 1.8395f, 2.0695f, 2.2831f,
          2.4328f}},
        {"LspCodebook2[0]",
         LspCodebook2[0],
         {-0.0532f, -0.0995f, -0.0906f, 0.1261f, -0.0633f, 0.0711f, -0.1467f, 0.1012f, 0.0106f,
          0.0470f}},
        {"LspCodebook2[31]",
         LspCodebook2[31],
         {-0.0199f, 0.0823f, -0.0014f, -0.1082f, 0.0649f, -0.1374f, -0.0324f, -0.0296f, 0.0885f,
          0.1141f}},
        {"LspMaPredictor[0][0]",
         LspMaPredictor[0][0],
         {0.2570f, 0.2780f, 0.2800f, 0.2736f, 0.2757f, 0.2764f, 0.2675f, 0.2678f, 0.2779f,
          0.2647f}},
        {"LspMaPredictor[0][3]",
         LspMaPredictor[0][3],
         {0.1238f, 0.0925f, 0.0798f, 0.0923f, 0.0890f, 0.0828f, 0.1010f, 0.0988f, 0.0872f,
          0.1060f}},
        {"LspMaPredictor[1][0]",
         LspMaPredictor[1][0],
         {0.2360f, 0.2405f, 0.2499f, 0.2495f, 0.2517f, 0.2591f, 0.2636f, 0.2625f, 0.2551f,
          0.2310f}},
        {"LspMaPredictor[1][3]",
         LspMaPredictor[1][3],
         {0.0923f, 0.0486f, 0.0287f, 0.0498f, 0.0526f, 0.0482f, 0.0621f, 0.0636f, 0.0584f,
          0.0794f}},
        {"LspHistoryReset",
         LspHistoryReset,
         {0.285599f, 0.571199f, 0.856798f, 1.142397f, 1.427997f, 1.713596f, 1.999195f, 2.284795f,
          2.570394f, 2.855993f}},
    };
    for (const Row& row : rows) {
        for (int i = 0; i < kLpOrder; ++i) {
            EXPECT_EQ(row.actual[i], row.expected[i]) << row.name << " entry " << i;
        }
    }
}

TEST(LspTables, QuotedPredictorSumsAndInverses) {
    // These are stored results of single-precision arithmetic, quoted to four and six
    // decimals: they must agree to half a unit of the last quoted digit.
    EXPECT_NEAR(LspMaPredictorSum[0][0], 0.2380, 5e-5);
    EXPECT_NEAR(LspMaPredictorSum[0][1], 0.2578, 5e-5);
    EXPECT_NEAR(LspMaPredictorSum[1][0], 0.4451, 5e-5);
    EXPECT_NEAR(LspMaPredictorSum[1][1], 0.5595, 5e-5);
    EXPECT_NEAR(LspMaPredictorSumInverse[0][0], 4.201681, 5e-7);
    EXPECT_NEAR(LspMaPredictorSumInverse[1][0], 2.246686, 5e-7);
}

TEST(LspTables, SumsAndInversesAgreeWithPredictor) {
    for (int m = 0; m < kLspPredictorSets; ++m) {
        for (int i = 0; i < kLpOrder; ++i) {
            double lags = 0.0;
            for (int k = 0; k < kLspPredictorOrder; ++k) lags += LspMaPredictor[m][k][i];
            EXPECT_NEAR(LspMaPredictorSum[m][i], 1.0 - lags, 1e-6) << "set " << m << " " << i;
            EXPECT_NEAR((double)LspMaPredictorSumInverse[m][i] * LspMaPredictorSum[m][i], 1.0, 1e-6)
                << "set " << m << " " << i;
        }
    }
}

TEST(LspTables, HistoryResetIsEquallySpacedAndFirstStageRowsIncrease) {
    for (int i = 0; i < kLpOrder; ++i) EXPECT_NEAR(LspHistoryReset[i], (i + 1) * kPi / 11, 1e-6);
    for (int row = 0; row < kLspCodebook1Size; ++row) {
        EXPECT_GT(LspCodebook1[row][0], 0.0f) << "row " << row;
        EXPECT_LT(LspCodebook1[row][kLpOrder - 1], (float)kPi) << "row " << row;
        for (int i = 0; i + 1 < kLpOrder; ++i) {
            EXPECT_LT(LspCodebook1[row][i], LspCodebook1[row][i + 1]) << "row " << row;
        }
    }
}

// ---------------------------------------------------------------------------------------
// StabilizeLsf

Lsf Spaced(float first, float step) {
    Lsf v;
    for (int i = 0; i < kLpOrder; ++i) v[i] = first + step * (float)i;
    return v;
}

// Raises each value from index `from` on to 0.0392 above its predecessor, as the distance
// step does when every gap from there on is short.
Lsf Pushed(Lsf v, int from) {
    for (int j = from; j < kLpOrder; ++j) v[j] = v[j - 1] + 0.0392f;
    return v;
}

TEST(StabilizeLsf, CorrectsAndWarnsAsEachRuleSays) {
    struct Case {
        const char* name;
        Lsf input;
        Lsf expected;
        uint32_t warnings;
    };
    const Lsf good = Spaced(0.3f, 0.3f);

    Lsf low = good;
    low[0] = 0.004f;
    Lsf lowFixed = good;
    lowFixed[0] = 0.005f;

    Lsf atLow = good;
    atLow[0] = 0.005f;

    Lsf high = good;
    high[9] = 3.1351f;
    Lsf highFixed = good;
    highFixed[9] = 3.135f;

    Lsf atHigh = good;
    atHigh[9] = 3.135f;

    // 3.11 + 0.0392 = 3.1492 is beyond the bound; the clamp then leaves w[9] only 0.025
    // above w[8].
    Lsf pushedHigh = good;
    pushedHigh[8] = 3.11f;
    pushedHigh[9] = 3.12f;
    Lsf pushedHighFixed = pushedHigh;
    pushedHighFixed[9] = 3.135f;

    // One bubble pass carries the first value to the end; the rest stay descending and the
    // distance step lifts each above its predecessor.
    Lsf descending = Spaced(3.0f, -0.3f);
    Lsf descendingFixed;
    for (int i = 0; i < kLpOrder - 1; ++i) descendingFixed[i] = descending[i + 1];
    descendingFixed[9] = descending[0];
    descendingFixed = Pushed(descendingFixed, 1);

    // Neighbours 0.01 apart: the upper one is raised, and the next value, fine against the
    // old one, is now compared with the raised one.
    Lsf close = good;
    close[1] = 0.31f;
    close[2] = 0.36f;
    Lsf closeFixed = close;
    closeFixed[1] = close[0] + 0.0392f;
    closeFixed[2] = closeFixed[1] + 0.0392f;

    // The lower bound is applied before the distance step.
    Lsf lowThenPushed = good;
    lowThenPushed[0] = 0.001f;
    lowThenPushed[1] = 0.02f;
    Lsf lowThenPushedFixed = lowThenPushed;
    lowThenPushedFixed[0] = 0.005f;
    lowThenPushedFixed[1] = 0.005f + 0.0392f;

    Lsf both = good;
    both[0] = -0.1f;
    both[9] = 3.2f;
    Lsf bothFixed = good;
    bothFixed[0] = 0.005f;
    bothFixed[9] = 3.135f;

    const Case cases[] = {
        {"good vector", good, good, 0},
        {"w[0] below the bound", low, lowFixed, kLsfWarningLow},
        {"w[0] at the bound", atLow, atLow, 0},
        {"w[9] above the bound", high, highFixed, kLsfWarningHigh},
        {"w[9] at the bound", atHigh, atHigh, 0},
        {"w[9] pushed above the bound", pushedHigh, pushedHighFixed, kLsfWarningHigh},
        {"descending", descending, descendingFixed, 0},
        {"two neighbours 0.01 apart", close, closeFixed, 0},
        {"low bound then distance", lowThenPushed, lowThenPushedFixed, kLsfWarningLow},
        {"both bounds", both, bothFixed, kLsfWarningLow | kLsfWarningHigh},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Lsf w = t.input;
        testing::internal::CaptureStdout();
        EXPECT_EQ(StabilizeLsf(w.data()), t.warnings);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the stage itself prints nothing";
        for (int i = 0; i < kLpOrder; ++i) EXPECT_EQ(w[i], t.expected[i]) << "w[" << i << "]";
    }
}

// ---------------------------------------------------------------------------------------
// RearrangeLsf

TEST(RearrangeLsf, MovesCrowdedPairApartSymmetrically) {
    // Each value of a pair closer than the gap moves by half the shortfall, leaving the pair
    // exactly the gap apart; an out-of-order pair is put in order the same way.
    struct Case {
        float separation;
        float move;
    };
    const Case cases[] = {{0.0002f, 0.0005f}, {0.0011f, 0.00005f}, {-0.01f, 0.0056f}};
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "separation " << t.separation);
        Lsf v = Spaced(0.1f, 0.2f);
        v[5] = v[4] + t.separation;
        const Lsf before = v;
        RearrangeLsf(v.data(), kRearrangeGapFirst, LsfPairs::kAll);
        EXPECT_NEAR(v[4], before[4] - t.move, 1e-7f);
        EXPECT_NEAR(v[5], before[5] + t.move, 1e-7f);
        EXPECT_NEAR(v[5] - v[4], kRearrangeGapFirst, 1e-7f);
        for (int i : {0, 1, 2, 3, 6, 7, 8, 9}) EXPECT_EQ(v[i], before[i]) << i;
    }
}

TEST(RearrangeLsf, LeavesPairsAtLeastTheGapApart) {
    const Lsf before = Spaced(0.1f, 0.002f);
    Lsf v = before;
    RearrangeLsf(v.data(), kRearrangeGapFirst, LsfPairs::kAll);
    EXPECT_EQ(v, before);
}

TEST(RearrangeLsf, EachRangeVisitsOnlyItsPairs) {
    // One out-of-order pair j at a time: it is corrected only when j is in the range.
    struct Range {
        LsfPairs pairs;
        int first;
        int last;
    };
    const Range ranges[] = {
        {LsfPairs::kLower, 0, 3}, {LsfPairs::kUpper, 4, 8}, {LsfPairs::kAll, 0, 8}};
    for (const Range& range : ranges) {
        for (int j = 0; j + 1 < kLpOrder; ++j) {
            SCOPED_TRACE(testing::Message() << "pairs " << range.first << ".." << range.last
                                            << ", crowded pair " << j);
            Lsf v = Spaced(0.2f, 0.3f);
            v[j + 1] = v[j] - 0.01f;
            const Lsf before = v;
            RearrangeLsf(v.data(), kRearrangeGapFirst, range.pairs);
            if (j >= range.first && j <= range.last) {
                EXPECT_NEAR(v[j + 1] - v[j], kRearrangeGapFirst, 1e-6f);
                EXPECT_NEAR(v[j] + v[j + 1], before[j] + before[j + 1], 1e-6f);
            } else {
                EXPECT_EQ(v, before);
            }
        }
    }
}

TEST(RearrangeLsf, ChainMovesStayInsideTheirHalf) {
    // All values equal: every visited pair moves, and each value raised by pair j is the one
    // compared in pair j+1. The lower range stops at v[4], the upper starts at v[4].
    const Lsf equal = Spaced(1.0f, 0.0f);

    Lsf lower = equal;
    RearrangeLsf(lower.data(), kRearrangeGapFirst, LsfPairs::kLower);
    for (int i = 0; i <= 4; ++i) EXPECT_NE(lower[i], 1.0f) << i;
    for (int i = 5; i < kLpOrder; ++i) EXPECT_EQ(lower[i], 1.0f) << i;
    EXPECT_NEAR(lower[0], 1.0f - 0.0006f, 1e-6f);
    EXPECT_NEAR(lower[1], 1.0f - 0.0003f, 1e-6f);  // raised to 1.0006, then pair 1 moves 0.0009
    EXPECT_NEAR(lower[2], 1.0f + 0.0009f - 0.00105f, 1e-6f);

    Lsf upper = equal;
    RearrangeLsf(upper.data(), kRearrangeGapFirst, LsfPairs::kUpper);
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(upper[i], 1.0f) << i;
    for (int i = 4; i < kLpOrder; ++i) EXPECT_NE(upper[i], 1.0f) << i;
}

// ---------------------------------------------------------------------------------------
// Prediction: compose, extract, history

// A history whose four lags are all different, so a wrong lag or set shows.
LspPredictionHistory DistinctHistory() {
    LspPredictionHistory h;
    for (int k = 0; k < kLspPredictorOrder; ++k) {
        for (int i = 0; i < kLpOrder; ++i) h.residual[k][i] = LspCodebook1[17 + 29 * k][i];
    }
    return h;
}

Lsf SampleResidual() {
    Lsf e;
    for (int i = 0; i < kLpOrder; ++i) e[i] = LspCodebook1[40][i] + LspCodebook2[9][i];
    return e;
}

TEST(ComposeLsf, AddsResidualAndWeightedHistory) {
    const LspPredictionHistory h = DistinctHistory();
    const Lsf e = SampleResidual();
    for (int m = 0; m < kLspPredictorSets; ++m) {
        Lsf lsf;
        ComposeLsf(e.data(), m, &h, lsf.data());
        for (int i = 0; i < kLpOrder; ++i) {
            double expected = (double)e[i] * LspMaPredictorSum[m][i];
            for (int k = 0; k < kLspPredictorOrder; ++k) {
                expected += (double)h.residual[k][i] * LspMaPredictor[m][k][i];
            }
            EXPECT_NEAR(lsf[i], expected, 2e-6) << "set " << m << " " << i;
        }
    }
}

TEST(ComposeLsf, ExtractReturnsTheResidual) {
    const LspPredictionHistory h = DistinctHistory();
    const Lsf e = SampleResidual();
    for (int m = 0; m < kLspPredictorSets; ++m) {
        Lsf lsf;
        Lsf back;
        ComposeLsf(e.data(), m, &h, lsf.data());
        ExtractLsfResidual(lsf.data(), m, &h, back.data());
        for (int i = 0; i < kLpOrder; ++i) {
            EXPECT_NEAR(back[i], e[i], 4e-6f) << "set " << m << " " << i;
        }
    }
}

TEST(ExtractLsfResidual, MultipliesByStoredInverse) {
    // With an empty history nothing is subtracted, so each residual is one product of the
    // LSF value and the stored reciprocal, not a division by the sum.
    const LspPredictionHistory empty = {};
    for (int row : {0, 31, 64, 101, 127}) {
        for (int m = 0; m < kLspPredictorSets; ++m) {
            Lsf e;
            ExtractLsfResidual(LspCodebook1[row], m, &empty, e.data());
            for (int i = 0; i < kLpOrder; ++i) {
                EXPECT_EQ(e[i], LspCodebook1[row][i] * LspMaPredictorSumInverse[m][i])
                    << "row " << row << " set " << m << " " << i;
            }
        }
    }
}

TEST(ComposeLsf, ZeroResidualAfterResetGivesPredictedPart) {
    LspPredictionHistory h = DistinctHistory();
    ResetLspHistory(&h);
    for (int k = 0; k < kLspPredictorOrder; ++k) {
        for (int i = 0; i < kLpOrder; ++i) EXPECT_EQ(h.residual[k][i], LspHistoryReset[i]);
    }
    const float zero[kLpOrder] = {};
    for (int m = 0; m < kLspPredictorSets; ++m) {
        Lsf lsf;
        ComposeLsf(zero, m, &h, lsf.data());
        for (int i = 0; i < kLpOrder; ++i) {
            EXPECT_NEAR(lsf[i], (1.0 - LspMaPredictorSum[m][i]) * LspHistoryReset[i], 1e-6)
                << "set " << m << " " << i;
        }
    }
}

TEST(UpdateLspHistory, ShiftsAndStoresNewest) {
    const LspPredictionHistory before = DistinctHistory();
    LspPredictionHistory h = before;
    const Lsf e = SampleResidual();
    UpdateLspHistory(&h, e.data());
    for (int i = 0; i < kLpOrder; ++i) {
        EXPECT_EQ(h.residual[0][i], e[i]);
        for (int k = 1; k < kLspPredictorOrder; ++k) {
            EXPECT_EQ(h.residual[k][i], before.residual[k - 1][i]) << "lag " << k;
        }
    }
}

// ---------------------------------------------------------------------------------------
// ReconstructQuantizedLsf

TEST(ReconstructQuantizedLsf, HistoryReceivesRearrangedResidualNotStabilisedLsf) {
    // Row 2 of the first stage with row 30 (lower half) and row 4 (upper half) of the second
    // gives pairs out of order in both halves. The first rearrangement pass, moving v[1]
    // down, leaves pair 0 out of order, which only the second pass corrects. A history of
    // near zeros scales the result by the predictor sums, packing it tighter than the
    // stability rule allows, which then changes it.
    constexpr int kL1 = 2;
    constexpr int kL2 = 30;
    constexpr int kL3 = 4;
    Lsf raw;
    for (int i = 0; i < kLpOrder; ++i) {
        raw[i] = LspCodebook1[kL1][i] + LspCodebook2[i < kLspHalf ? kL2 : kL3][i];
    }
    Lsf afterFirstPass = raw;
    RearrangeLsf(afterFirstPass.data(), kRearrangeGapFirst, LsfPairs::kAll);
    Lsf rearranged = afterFirstPass;
    RearrangeLsf(rearranged.data(), kRearrangeGapSecond, LsfPairs::kAll);
    ASSERT_NE(afterFirstPass[9], raw[9]);
    ASSERT_NE(rearranged[0], afterFirstPass[0]);

    for (int m = 0; m < kLspPredictorSets; ++m) {
        SCOPED_TRACE(testing::Message() << "set " << m);
        LspPredictionHistory before = {};
        for (int i = 0; i < kLpOrder; ++i) before.residual[0][i] = 0.01f * (float)i;
        Lsf composed;
        ComposeLsf(rearranged.data(), m, &before, composed.data());
        Lsf expected = composed;
        StabilizeLsf(expected.data());
        ASSERT_NE(expected, composed);

        LspPredictionHistory h = before;
        Lsf lsf;
        ReconstructQuantizedLsf(kL1, kL2, kL3, m, &h, lsf.data());
        EXPECT_EQ(lsf, expected);
        for (int i = 0; i < kLpOrder; ++i) {
            EXPECT_EQ(h.residual[0][i], rearranged[i]) << "h[0] " << i;
            for (int k = 1; k < kLspPredictorOrder; ++k) {
                EXPECT_EQ(h.residual[k][i], before.residual[k - 1][i]) << "lag " << k;
            }
        }
    }
}

}  // namespace
}  // namespace kt46va

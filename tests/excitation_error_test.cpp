#include "encoder/excitation_error.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kt46va {
namespace {

constexpr float kThreshold = 60000.0f;

ExcitationErrorHistory ResetHistory() {
    ExcitationErrorHistory history;
    TamingReset(&history);
    return history;
}

// A history with a single entry above the threshold: the flag shows whether a delay's check
// examines that entry.
ExcitationErrorHistory SingleLargeEntry(int j) {
    ExcitationErrorHistory history = ResetHistory();
    history.entry[j] = 2.0f * kThreshold;
    return history;
}

TEST(TamingCheck, NeverSetRightAfterAReset) {
    const ExcitationErrorHistory history = ResetHistory();
    for (int t0 = 20; t0 <= 143; ++t0) {
        for (int fraction = -1; fraction <= 1; ++fraction) {
            EXPECT_EQ(TamingCheck(&history, t0, fraction), 0) << t0 << " " << fraction;
        }
    }
}

struct ReachCase {
    int t0;
    int fraction;
    int first;  // entries first..last are examined
    int last;
};

TEST(TamingCheck, ExaminesTheBlocksAroundTheDelay) {
    const ReachCase cases[] = {
        {20, -1, 0, 0}, {20, 0, 0, 0},   {20, 1, 0, 0},  {31, 0, 0, 0},  {31, 1, 0, 1},
        {39, 1, 0, 1},  {40, 0, 0, 1},   {89, 0, 0, 2},  {89, 1, 1, 2},  {90, -1, 1, 2},
        {90, 0, 1, 2},  {143, -1, 2, 3}, {143, 0, 2, 3}, {143, 1, 2, 3},
    };
    for (const ReachCase& c : cases) {
        for (int j = 0; j < kExcitationErrorBlocks; ++j) {
            const ExcitationErrorHistory history = SingleLargeEntry(j);
            int examined = j >= c.first && j <= c.last ? 1 : 0;
            EXPECT_EQ(TamingCheck(&history, c.t0, c.fraction), examined)
                << "T0 " << c.t0 << " frac " << c.fraction << " entry " << j;
        }
    }
}

TEST(TamingCheck, OnlyValuesAboveTheThresholdSetTheFlag) {
    ExcitationErrorHistory history = ResetHistory();
    history.entry[0] = kThreshold;
    EXPECT_EQ(TamingCheck(&history, 20, 0), 0);
    history.entry[0] = std::nextafter(kThreshold, 1e9f);
    EXPECT_EQ(TamingCheck(&history, 20, 0), 1);
}

TEST(TamingUpdate, DelaysOfASubframeOrMoreGrowTheBlocksTheyReach) {
    const ReachCase cases[] = {
        {40, 0, 0, 0},  {41, 0, 0, 1},  {79, 0, 0, 1},  {80, 0, 1, 1},  {81, 0, 1, 2},
        {119, 0, 1, 2}, {120, 0, 2, 2}, {121, 0, 2, 3}, {143, 0, 2, 3},
    };
    const float gain = 0.5f;
    for (const ReachCase& c : cases) {
        for (int j = 0; j < kExcitationErrorBlocks; ++j) {
            ExcitationErrorHistory history = ResetHistory();
            history.entry[j] = 100.0f;
            TamingUpdate(&history, gain, c.t0);
            float expected = j >= c.first && j <= c.last ? 51.0f : 1.5f;
            EXPECT_EQ(history.entry[0], expected) << "T0 " << c.t0 << " entry " << j;
        }
    }
}

TEST(TamingUpdate, ShortDelaysApplyTheGrowthTwiceAndKeepTheLarger) {
    const struct {
        float previous;
        float gain;
        float expected;
    } cases[] = {
        {1.0f, 1.2f, 1.0f + 1.2f * 2.2f},  // growing: the second step is larger
        {10.0f, 0.5f, 6.0f},               // shrinking: the first step, 1 + 0.5 * 10
    };
    for (const auto& c : cases) {
        ExcitationErrorHistory history = ResetHistory();
        history.entry[0] = c.previous;
        TamingUpdate(&history, c.gain, 39);
        EXPECT_FLOAT_EQ(history.entry[0], c.expected) << c.previous << " " << c.gain;
    }
}

TEST(TamingUpdate, ShiftsTheHistoryByOneBlock) {
    ExcitationErrorHistory history = {{2.0f, 3.0f, 4.0f, 5.0f}};
    TamingUpdate(&history, 1.0f, 60);
    EXPECT_EQ(history.entry[0], 4.0f);  // 1 + entry 1
    EXPECT_EQ(history.entry[1], 2.0f);
    EXPECT_EQ(history.entry[2], 3.0f);
    EXPECT_EQ(history.entry[3], 4.0f);
}

TEST(Taming, HighGainOnAShortDelayTriggersAfter26Subframes) {
    ExcitationErrorHistory history = ResetHistory();
    for (int k = 0; k < 25; ++k) TamingUpdate(&history, 1.2f, 30);
    EXPECT_EQ(TamingCheck(&history, 30, 0), 0);
    TamingUpdate(&history, 1.2f, 30);
    EXPECT_NEAR(history.entry[0], 78623.0f, 10.0f);
    EXPECT_EQ(TamingCheck(&history, 30, 0), 1);
}

TEST(Taming, ModerateGainSettlesAtItsLimit) {
    ExcitationErrorHistory history = ResetHistory();
    for (int k = 0; k < 400; ++k) {
        TamingUpdate(&history, 0.9f, 60);
        ASSERT_EQ(TamingCheck(&history, 60, 0), 0) << "update " << k;
    }
    for (float entry : history.entry) EXPECT_NEAR(entry, 10.0f, 1e-3f);
}

}  // namespace
}  // namespace kt46va

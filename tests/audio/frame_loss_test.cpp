// The simulated channel of 'kt46va roundtrip': its mean loss rate, its burst lengths and the
// repeatability of its pattern.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/frame_loss.h"

namespace {

using kt46va::audio::FrameLoss;

constexpr int kFrames = 200000;

struct LossStatistics {
    double rate;
    double meanBurst;
};

LossStatistics Measure(double percent, bool bursty, std::uint64_t seed) {
    FrameLoss loss(percent, bursty, seed);
    int lost = 0;
    int bursts = 0;
    bool previous = false;
    for (int i = 0; i < kFrames; ++i) {
        bool now = loss.nextFrameLost();
        lost += now;
        bursts += now && !previous;
        previous = now;
    }
    return {static_cast<double>(lost) / kFrames,
            bursts == 0 ? 0.0 : static_cast<double>(lost) / bursts};
}

struct ChannelCase {
    double percent;
    bool bursty;
    double meanBurst;  // expected mean length of a run of lost frames
};

class FrameLossChannel : public testing::TestWithParam<ChannelCase> {};

TEST_P(FrameLossChannel, LosesAtTheAskedRateInRunsOfTheExpectedLength) {
    const ChannelCase& c = GetParam();
    LossStatistics measured = Measure(c.percent, c.bursty, 12345);
    EXPECT_NEAR(measured.rate, c.percent / 100.0, 0.01);
    EXPECT_NEAR(measured.meanBurst, c.meanBurst, 0.08 * c.meanBurst);
}

// Independent losses give runs of mean length 1 / (1 - rate); bursts last 3 frames on average,
// longer where the rate is too high for such short bursts.
INSTANTIATE_TEST_SUITE_P(Rates, FrameLossChannel,
                         testing::Values(ChannelCase{5.0, false, 1.0 / 0.95},
                                         ChannelCase{30.0, false, 1.0 / 0.7},
                                         ChannelCase{5.0, true, 3.0}, ChannelCase{30.0, true, 3.0},
                                         ChannelCase{75.0, true, 3.0},
                                         ChannelCase{90.0, true, 9.0}));

// A channel starts as if it had been running for a while: its first frame is lost at the mean
// rate, not at the rate of entering a burst (a third of it at 20 % in bursts).
TEST(FrameLoss, TheFirstFrameIsLostAtTheMeanRate) {
    constexpr int kSeeds = 20000;
    for (const ChannelCase& c : {ChannelCase{20.0, true, 3.0}, ChannelCase{50.0, true, 3.0},
                                 ChannelCase{20.0, false, 1.25}}) {
        int lost = 0;
        for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
            lost += FrameLoss(c.percent, c.bursty, seed).nextFrameLost();
        }
        EXPECT_NEAR(static_cast<double>(lost) / kSeeds, c.percent / 100.0, 0.02)
            << c.percent << " %" << (c.bursty ? " in bursts" : "");
    }
}

TEST(FrameLoss, NoneAndAllAreExact) {
    for (bool bursty : {false, true}) {
        EXPECT_EQ(Measure(0.0, bursty, 1).rate, 0.0);
        EXPECT_EQ(Measure(100.0, bursty, 1).rate, 1.0);
    }
}

TEST(FrameLoss, TheSeedFixesThePattern) {
    auto pattern = [](std::uint64_t seed) {
        FrameLoss loss(20.0, true, seed);
        std::vector<bool> lost;
        for (int i = 0; i < 1000; ++i) {
            lost.push_back(loss.nextFrameLost());
        }
        return lost;
    };
    EXPECT_EQ(pattern(7), pattern(7));
    EXPECT_NE(pattern(7), pattern(8));
}

}  // namespace

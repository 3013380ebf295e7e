#pragma once

#include <cstdint>
#include <random>

namespace kt46va::audio {

// Mean length of a burst of lost frames in the bursty channel, in frames.
constexpr double kMeanBurstFrames = 3.0;

// Decides which frames a simulated channel loses, at a mean rate of lossPercent. The channel is a
// two-state Gilbert-Elliott chain: every frame in the bad state is lost, none in the good one.
// Independent losses are the chain whose chance of a loss does not depend on the last frame;
// bursty losses stay in the bad state for kMeanBurstFrames frames on average (longer when the
// rate is above 75 %, where shorter bursts could not reach it). The seed fixes the pattern.
class FrameLoss {
public:
    FrameLoss(double lossPercent, bool bursty, std::uint64_t seed);

    bool nextFrameLost();

private:
    double uniform();

    std::mt19937_64 random_;
    double lossRate_;
    double enterBurst_;   // chance that a frame is lost after a received one
    double stayInBurst_;  // chance that a frame is lost after a lost one
    bool started_ = false;
    bool lost_ = false;
};

}  // namespace kt46va::audio

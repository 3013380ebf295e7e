#include "audio/frame_loss.h"

namespace kt46va::audio {

FrameLoss::FrameLoss(double lossPercent, bool bursty, std::uint64_t seed)
    : random_(seed), lossRate_(lossPercent / 100.0) {
    if (!bursty) {
        enterBurst_ = lossRate_;
        stayInBurst_ = lossRate_;
        return;
    }
    // The chain's mean loss rate is enter / (enter + leave) and its mean burst 1 / leave.
    double leave = 1.0 / kMeanBurstFrames;
    double enter = 1.0;
    if (lossRate_ <= kMeanBurstFrames / (kMeanBurstFrames + 1.0)) {
        enter = lossRate_ * leave / (1.0 - lossRate_);
    } else {
        leave = (1.0 - lossRate_) / lossRate_;
    }
    enterBurst_ = enter;
    stayInBurst_ = 1.0 - leave;
}

bool FrameLoss::nextFrameLost() {
    // The first frame is lost at the mean rate, as if the channel had been running for a while.
    double chance = !started_ ? lossRate_ : lost_ ? stayInBurst_ : enterBurst_;
    started_ = true;
    lost_ = uniform() < chance;
    return lost_;
}

// 53 random bits as a double in [0, 1), the same on every platform for the same seed.
double FrameLoss::uniform() {
    return static_cast<double>(random_() >> 11) * 0x1.0p-53;
}

}  // namespace kt46va::audio

#include "encoder/excitation_error.h"

#include "dsp/codec_constants.h"

namespace kt46va {

namespace {

// Growth beyond which the pitch gain must be limited.
constexpr float TamingThreshold = 60000.0f;
// 1/40 as stored; a distance in samples times this gives its 40-sample block.
constexpr float kBlockScale = 0.025f;
// The check covers the distances t1 - 50 ... t1 + 8 around the delay t1.
constexpr int kCheckReachBelow = 50;
constexpr int kCheckReachAbove = 8;

int BlockIndex(int distance) {
    return (int)((double)distance * kBlockScale);
}

// 1 + gp times the growth of an earlier block, rounded to single precision.
float Grown(float entry, float pitchGain) {
    return (float)((double)entry * pitchGain + 1.0);
}

}  // namespace

void TamingReset(ExcitationErrorHistory* history) {
    for (float& entry : history->entry) {
        entry = 1.0f;
    }
}

int TamingCheck(const ExcitationErrorHistory* history, int t0, int fraction) {
    int t1 = fraction > 0 ? t0 + 1 : t0;
    int nearest = t1 - kCheckReachBelow;
    if (nearest < 0) {
        nearest = 0;
    }
    int first = BlockIndex(nearest);
    int last = BlockIndex(t1 + kCheckReachAbove);

    float worst = -1.0f;
    for (int j = last; j >= first; --j) {
        if (history->entry[j] > worst) {
            worst = history->entry[j];
        }
    }
    return worst > TamingThreshold ? 1 : 0;
}

void TamingUpdate(ExcitationErrorHistory* history, float pitchGain, int t0) {
    float worst = -1.0f;
    if (t0 < kSubframeLength) {
        // The subframe repeats its own excitation: the newest block's growth applies twice.
        float once = Grown(history->entry[0], pitchGain);
        float twice = Grown(once, pitchGain);
        worst = once > twice ? once : twice;
    } else {
        int first = BlockIndex(t0 - kSubframeLength);
        int last = BlockIndex(t0 - 1);
        for (int j = first; j <= last; ++j) {
            float grown = Grown(history->entry[j], pitchGain);
            if (grown > worst) {
                worst = grown;
            }
        }
    }
    for (int j = kExcitationErrorBlocks - 1; j > 0; --j) {
        history->entry[j] = history->entry[j - 1];
    }
    history->entry[0] = worst;
}

}  // namespace kt46va

#pragma once

// Tracking of how an excitation error could grow through the adaptive codebook, and the
// decision to limit the pitch gain when it has grown too far.
namespace kt46va {

constexpr int kExcitationErrorBlocks = 4;

// Worst-case error growth of the last four 40-sample blocks, entry[0] the newest.
struct ExcitationErrorHistory {
    float entry[kExcitationErrorBlocks];
};

// The bound of the unquantised pitch gain of a delay that TamingCheck limits.
constexpr float kTamedPitchGain = 0.95f;

void TamingReset(ExcitationErrorHistory* history);

// 1 when the blocks that delay t0 + fraction/3 reaches have grown past the threshold.
int TamingCheck(const ExcitationErrorHistory* history, int t0, int fraction);

// Shifts the history by one block with the growth under quantised pitch gain gp.
void TamingUpdate(ExcitationErrorHistory* history, float pitchGain, int t0);

}  // namespace kt46va

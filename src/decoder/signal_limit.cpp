#include "decoder/signal_limit.h"

#include <cmath>
#include <cstdint>

#include "decoder/output_high_pass.h"
#include "decoder/postfilter.h"
#include "dsp/filters.h"
#include "dsp/gain_codebook.h"
#include "dsp/vector_kernels.h"

// Why the bounds leave streams of speech alone: a decoder fed the frames of 16-bit speech
// keeps its signals near the 16-bit range. Without losses, the largest value found in these
// memories, over the encoded frames of full-scale noise, full-scale square waves and tones of
// every pitch, speech amplified twenty times into hard clipping, and 3000 frames of random
// bits, is below 9e4; with random losses of up to half the frames, or in bursts of up to ten,
// recorded speech reached 6.3e4 here and 1.85e5 in a larger search.
// The knee is above both. The growth after a loss that concealment starts on speech dies away
// within two thirds of a second (the longest run measured is 64 frames): speech does not hold
// its pitch gains at 1 for long; a steady periodic signal can hold them for seconds.
namespace kt46va {

namespace {

// The bits of a float without its sign, read as an integer, order the magnitudes as the
// floats do: infinity is the largest number, and every not-a-number lies above it.
constexpr int32_t kMagnitudeBits = 0x7FFFFFFF;
constexpr int32_t kInfinityBits = 0x7F800000;

// The largest of largest (not a not-a-number) and the magnitudes of the values, or infinity
// when one is not a number.
float Largest(const float* values, int count, float largest) {
    int32_t start;
    __builtin_memcpy(&start, &largest, sizeof start);
    const int32_t bits = Kernels().largestMagnitudeBits(values, count, start & kMagnitudeBits);
    if (bits > kInfinityBits) return INFINITY;
    float found;
    __builtin_memcpy(&found, &bits, sizeof found);
    return found;
}

void Scale(float* values, int count, float scale) {
    for (int i = 0; i < count; ++i) values[i] *= scale;
}

// A fresh decoder holds these values; once the LSP and gain predictions have caught up, the
// next good frames decode as they would on a fresh decoder.
void ClearDecoderSignals(DecoderState* state) {
    ZeroFloats(state->excitationBuffer, kExcitationHistory);
    ZeroFloats(state->synthesisBuffer, kSynthesisHistory);
    ZeroFloats(state->synthesisMemory, kLpOrder);
    ResetPostfilter(&state->postfilter);
    state->postfilter.tiltMemory = 0.0f;
    state->postfilter.gainControlGain = 1.0f;
    ResetOutputHighPass(&state->outputFilterMemory);
}

// The level before a loss counts as no less than a quarter of full scale, so that a signal
// that starts loud just after a loss in a pause keeps some room.
constexpr float kLeastLevelBeforeLoss = 8192.0f;
// Per good frame the remembered level falls by this factor unless the signal keeps it up.
constexpr float kLevelDecay = 0.97f;
// The growth record stops counting here; only whether it is above 1 matters.
constexpr float kGrowthCeiling = 1e4f;

float PitchGainOfIndex(int index) {
    return GainCodebookA[GainInverseMapA[index >> 4]][0] +
           GainCodebookB[GainInverseMapB[index & 15]][0];
}

// The growth of a difference in the past excitation that a subframe with this pitch gain and
// delay passes on: the worst of the blocks the delay reaches, twice over when the delay is
// shorter than the subframe.
float PassedOnGrowth(const SignalLimitState* limit, float pitchGain, int delay) {
    const float* growth = limit->differenceGrowth;
    if (delay < kSubframeLength) {
        const float once = pitchGain * growth[0];
        const float twice = pitchGain * once;
        return once > twice ? once : twice;
    }
    float worst = 0.0f;
    for (int j = (delay - kSubframeLength) / kSubframeLength; j <= (delay - 1) / kSubframeLength;
         ++j) {
        if (pitchGain * growth[j] > worst) worst = pitchGain * growth[j];
    }
    return worst;
}

// A lost subframe makes a difference of its own (growth 1); a good one carries the
// differences on with its pitch gain.
void TrackDifferenceGrowth(SignalLimitState* limit, const DecoderState* state,
                           const ReceivedFrame* frame) {
    const int gainEntries[kSubframesPerFrame] = {kParamGains1, kParamGains2};
    for (int s = 0; s < kSubframesPerFrame; ++s) {
        const int delay = state->frameDelays[s];
        float growth;
        if (frame->badFrame) {
            growth = PassedOnGrowth(limit, state->pitchGain, delay);
            if (growth < 1.0f) growth = 1.0f;
        } else {
            growth = PassedOnGrowth(
                limit, PitchGainOfIndex(frame->parameters.value[gainEntries[s]]), delay);
        }
        if (growth > kGrowthCeiling) growth = kGrowthCeiling;
        float* history = limit->differenceGrowth;
        for (int j = 3; j > 0; --j) history[j] = history[j - 1];
        history[0] = growth;
    }
    float largest = 0.0f;
    for (float growth : limit->differenceGrowth) {
        if (growth > largest) largest = growth;
    }
    if (!(largest > 1.0f)) {
        limit->growthFrames = 0;
    } else if (limit->growthFrames < kSustainedGrowthFrames) {
        ++limit->growthFrames;  // counting further would only overflow
    }
}

// The largest magnitude the memories may keep after this frame.
float SignalCeiling(const SignalLimitState* limit) {
    float ceiling = kDecoderSignalKnee;
    if (limit->growthFrames >= kSustainedGrowthFrames) {
        const float before = limit->levelBeforeLoss > kLeastLevelBeforeLoss ? limit->levelBeforeLoss
                                                                            : kLeastLevelBeforeLoss;
        if (kRecoveryGrowth * before < ceiling) ceiling = kRecoveryGrowth * before;
    }
    return ceiling;
}

}  // namespace

void ResetSignalLimit(SignalLimitState* limit) {
    *limit = SignalLimitState{};
}

float LargestDecoderSignal(const DecoderState* state) {
    const PostfilterState* postfilter = &state->postfilter;
    const OutputFilterMemory* output = &state->outputFilterMemory;
    const float scalars[6] = {postfilter->tiltMemory,
                              postfilter->gainControlGain,
                              output->x1,
                              output->x2,
                              output->y1,
                              output->y2};
    float largest = Largest(scalars, 6, 0.0f);
    largest = Largest(state->excitationBuffer, kExcitationHistory, largest);
    largest = Largest(state->synthesisBuffer, kSynthesisHistory, largest);
    largest = Largest(state->synthesisMemory, kLpOrder, largest);
    largest = Largest(postfilter->postfilterResidualBuffer, kPostfilterResidualHistory, largest);
    return Largest(postfilter->postfilterSynthesisMemory, kLpOrder, largest);
}

void ScaleDecoderSignals(DecoderState* state, float scale) {
    PostfilterState* postfilter = &state->postfilter;
    OutputFilterMemory* output = &state->outputFilterMemory;
    Scale(state->excitationBuffer, kExcitationHistory, scale);
    Scale(state->synthesisBuffer, kSynthesisHistory, scale);
    Scale(state->synthesisMemory, kLpOrder, scale);
    Scale(postfilter->postfilterResidualBuffer, kPostfilterResidualHistory, scale);
    Scale(postfilter->postfilterSynthesisMemory, kLpOrder, scale);
    postfilter->tiltMemory *= scale;
    output->x1 *= scale;
    output->x2 *= scale;
    output->y1 *= scale;
    output->y2 *= scale;
}

bool LimitDecoderSignals(DecoderState* state, SignalLimitState* limit, const ReceivedFrame* frame) {
    if (frame->badFrame && limit->growthFrames == 0) limit->levelBeforeLoss = limit->recentLevel;
    TrackDifferenceGrowth(limit, state, frame);
    float largest = LargestDecoderSignal(state);
    if (largest == INFINITY) {
        ClearDecoderSignals(state);
        limit->recentLevel = 0.0f;
        return true;
    }
    const float ceiling = SignalCeiling(limit);
    const bool beyond = largest > ceiling;
    if (beyond) {
        // Far beyond full scale the output stays pinned at full scale however the memories
        // are scaled, so only there may one frame take them down by more than a gentle step.
        float scale = kDecoderSignalKnee / largest;
        if (largest <= kDecoderSignalLimit) {
            scale = ceiling / largest;
            if (scale < kGentleScale) scale = kGentleScale;
        }
        ScaleDecoderSignals(state, scale);
        largest *= scale;
    }
    if (!frame->badFrame) {
        const float decayed = limit->recentLevel * kLevelDecay;
        limit->recentLevel = largest > decayed ? largest : decayed;
    }
    return beyond;
}

}  // namespace kt46va

#include "decoder/signal_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/gain_codebook.h"

using namespace kt46va;

namespace {

DecoderState FreshDecoder() {
    DecoderState state = {};
    ResetDecoderState(&state);
    return state;
}

SignalLimitState FreshLimit() {
    SignalLimitState limit;
    ResetSignalLimit(&limit);
    return limit;
}

// A received frame whose two subframes carry the given gain index (the other entries 0).
ReceivedFrame GoodFrame(int gainIndex = 0) {
    ReceivedFrame frame = {};
    frame.parameters.value[kParamGains1] = gainIndex;
    frame.parameters.value[kParamGains2] = gainIndex;
    return frame;
}

ReceivedFrame LostFrame() {
    ReceivedFrame frame = {};
    frame.badFrame = 1;
    return frame;
}

// The largest pitch gain of the codebooks, 1.35594.
const int kLargestPitchGainIndex = 16 * GainMapA[5] + GainMapB[15];

struct Memory {
    const char* name;
    float* (*at)(DecoderState*);
    int count;
};

const Memory kMemories[] = {
    {"excitation", [](DecoderState* s) { return s->excitationBuffer; }, kExcitationHistory},
    {"synthesis", [](DecoderState* s) { return s->synthesisBuffer; }, kSynthesisHistory},
    {"synthesis memory", [](DecoderState* s) { return s->synthesisMemory; }, kLpOrder},
    {"residual", [](DecoderState* s) { return s->postfilter.postfilterResidualBuffer; },
     kPostfilterResidualHistory},
    {"postfilter memory", [](DecoderState* s) { return s->postfilter.postfilterSynthesisMemory; },
     kLpOrder},
    {"tilt memory", [](DecoderState* s) { return &s->postfilter.tiltMemory; }, 1},
    {"output filter", [](DecoderState* s) { return &s->outputFilterMemory.x1; }, 4},
};

// The largest magnitude is found in lanes of four, with the last few entries of each memory
// one by one: a value (or a not-a-number) must be seen wherever it lies, in any lane. Far
// beyond the limit it is brought to the knee at once; a not-a-number or an infinity clears the
// memories (scaling an infinity down would leave a not-a-number).
TEST(SignalLimit, LargestSignalSeesEveryPlaceOfEveryMemory) {
    for (const Memory& memory : kMemories) {
        for (int i = 0; i < memory.count; ++i) {
            SCOPED_TRACE(std::string(memory.name) + " entry " + std::to_string(i));
            DecoderState state = FreshDecoder();
            SignalLimitState limit = FreshLimit();
            const ReceivedFrame frame = GoodFrame();
            memory.at(&state)[i] = -3.5e6f;
            EXPECT_EQ(LargestDecoderSignal(&state), 3.5e6f);
            EXPECT_TRUE(LimitDecoderSignals(&state, &limit, &frame));
            EXPECT_FLOAT_EQ(memory.at(&state)[i], -kDecoderSignalKnee);
            for (float notLimited : {-INFINITY, -NAN}) {
                memory.at(&state)[i] = notLimited;
                EXPECT_EQ(LargestDecoderSignal(&state), INFINITY);
            }
            memory.at(&state)[i] = NAN;
            EXPECT_EQ(LargestDecoderSignal(&state), INFINITY);
            EXPECT_TRUE(LimitDecoderSignals(&state, &limit, &frame));
            EXPECT_EQ(LargestDecoderSignal(&state), 1.0f);  // the gain control's gain
            memory.at(&state)[i] = -INFINITY;
            EXPECT_EQ(LargestDecoderSignal(&state), INFINITY);
            EXPECT_TRUE(LimitDecoderSignals(&state, &limit, &frame));
            EXPECT_EQ(LargestDecoderSignal(&state), 1.0f);
            memory.at(&state)[i] = 1e3f;
            EXPECT_FALSE(LimitDecoderSignals(&state, &limit, &frame));
            EXPECT_EQ(memory.at(&state)[i], 1e3f);
        }
    }
}

// Scaling reaches every signal memory and leaves the gain control's gain, which is no signal.
TEST(SignalLimit, ScalingReachesEveryCarriedSignal) {
    DecoderState state = FreshDecoder();
    for (const Memory& memory : kMemories) {
        for (int i = 0; i < memory.count; ++i) memory.at(&state)[i] = 1000.0f + i;
    }
    state.postfilter.gainControlGain = 0.75f;
    ScaleDecoderSignals(&state, 0.5f);
    for (const Memory& memory : kMemories) {
        for (int i = 0; i < memory.count; ++i) {
            EXPECT_EQ(memory.at(&state)[i], 500.0f + 0.5f * i) << memory.name << " entry " << i;
        }
    }
    EXPECT_EQ(state.postfilter.gainControlGain, 0.75f);
}

// Between the knee and the limit the memories come down by the gentle step per frame, never
// by more, until they are at the knee.
TEST(SignalLimit, AboveTheKneeComesDownGently) {
    DecoderState state = FreshDecoder();
    SignalLimitState limit = FreshLimit();
    const ReceivedFrame frame = GoodFrame();
    state.excitationBuffer[7] = 0.9f * kDecoderSignalLimit;
    float before = LargestDecoderSignal(&state);
    int frames = 0;
    while (LimitDecoderSignals(&state, &limit, &frame)) {
        const float after = LargestDecoderSignal(&state);
        EXPECT_GE(after, kGentleScale * before * (1.0f - 1e-6f));
        EXPECT_LT(after, before);
        before = after;
        ASSERT_LT(++frames, 20);
    }
    EXPECT_FLOAT_EQ(before, kDecoderSignalKnee);
    EXPECT_EQ(frames, 13);  // 12 whole steps leave 0.9^13 * 2^20, still above 2^18
}

struct RecoveryCase {
    const char* name;
    int growthFramesBefore;  // the frame decoded next adds one
    float levelBeforeLoss;
    float signal;
    float expected;
};

// After a lost frame, once pitch gains above 1 have carried the difference for
// kSustainedGrowthFrames frames, the signal may reach kRecoveryGrowth times its level before
// the loss (at least a quarter of full scale) and is brought down gently beyond that.
TEST(SignalLimit, SustainedGrowthAfterALossIsHeldNearTheLevelBeforeIt) {
    const RecoveryCase cases[] = {
        {"growth not yet sustained", kSustainedGrowthFrames - 2, 2e4f, 1e5f, 1e5f},
        {"sustained, below the ceiling", kSustainedGrowthFrames - 1, 2e4f, 3.9e4f, 3.9e4f},
        {"sustained, just above", kSustainedGrowthFrames - 1, 2e4f, 4.2e4f, 4e4f},
        {"sustained, far above", kSustainedGrowthFrames - 1, 2e4f, 1e5f, 0.9f * 1e5f},
        {"quiet before the loss", kSustainedGrowthFrames, 100.0f, 1.7e4f, 16384.0f},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderState state = FreshDecoder();
        SignalLimitState limit = FreshLimit();
        for (float& growth : limit.differenceGrowth) growth = 2.0f;
        limit.growthFrames = c.growthFramesBefore;
        limit.levelBeforeLoss = c.levelBeforeLoss;
        state.synthesisMemory[3] = c.signal;
        const ReceivedFrame frame = GoodFrame(kLargestPitchGainIndex);
        EXPECT_EQ(LimitDecoderSignals(&state, &limit, &frame), c.expected != c.signal);
        EXPECT_FLOAT_EQ(state.synthesisMemory[3], c.expected);
        EXPECT_EQ(limit.growthFrames, std::min(c.growthFramesBefore + 1, kSustainedGrowthFrames));
    }
}

// A lost frame starts a difference of its own; good frames with small pitch gains let it die
// away, and the run of growth ends.
TEST(SignalLimit, GrowthRecordFollowsLossesAndPitchGains) {
    DecoderState state = FreshDecoder();
    SignalLimitState limit = FreshLimit();
    const ReceivedFrame lost = LostFrame();
    const ReceivedFrame strong = GoodFrame(kLargestPitchGainIndex);
    const ReceivedFrame weak = GoodFrame(16 * GainMapA[0] + GainMapB[1]);  // 0.121721
    state.frameDelays[0] = state.frameDelays[1] = 60;
    limit.recentLevel = 3e4f;
    LimitDecoderSignals(&state, &limit, &lost);
    EXPECT_EQ(limit.levelBeforeLoss, 3e4f);
    EXPECT_EQ(limit.differenceGrowth[0], 1.0f);
    for (int n = 0; n < 5; ++n) LimitDecoderSignals(&state, &limit, &strong);
    EXPECT_EQ(limit.growthFrames, 5);
    EXPECT_GT(limit.differenceGrowth[0], 2.0f);
    // A second loss during the run keeps the level from before the first one.
    limit.recentLevel = 9e4f;
    LimitDecoderSignals(&state, &limit, &lost);
    EXPECT_EQ(limit.levelBeforeLoss, 3e4f);
    EXPECT_EQ(limit.growthFrames, 6);
    for (int n = 0; n < 20 && limit.growthFrames > 0; ++n) {
        LimitDecoderSignals(&state, &limit, &weak);
    }
    EXPECT_EQ(limit.growthFrames, 0);
    EXPECT_LE(limit.differenceGrowth[0], 1.0f);
}

}  // namespace

#include "decoder/signal_limit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace kt46va;

namespace {

DecoderState FreshDecoder() {
    DecoderState state = {};
    ResetDecoderState(&state);
    return state;
}

// The largest magnitude is found in lanes of four, with the last few entries of each memory
// one by one: a value (or a not-a-number) must be seen wherever it lies, in any lane.
TEST(SignalLimit, LargestSignalSeesEveryPlaceOfEveryMemory) {
    struct Memory {
        const char* name;
        float* (*at)(DecoderState*);
        int count;
    };
    const Memory memories[] = {
        {"excitation", [](DecoderState* s) { return s->excitationBuffer; }, kExcitationHistory},
        {"synthesis", [](DecoderState* s) { return s->synthesisBuffer; }, kSynthesisHistory},
        {"residual", [](DecoderState* s) { return s->postfilter.postfilterResidualBuffer; },
         kPostfilterResidualHistory},
        {"postfilter memory",
         [](DecoderState* s) { return s->postfilter.postfilterSynthesisMemory; }, kLpOrder},
    };
    for (const Memory& memory : memories) {
        for (int i = 0; i < memory.count; ++i) {
            SCOPED_TRACE(std::string(memory.name) + " entry " + std::to_string(i));
            DecoderState state = FreshDecoder();
            memory.at(&state)[i] = -3.5e6f;
            EXPECT_EQ(LargestDecoderSignal(&state), 3.5e6f);
            EXPECT_TRUE(LimitDecoderSignals(&state));
            EXPECT_EQ(memory.at(&state)[i], 0.0f);
            memory.at(&state)[i] = NAN;
            EXPECT_EQ(LargestDecoderSignal(&state), INFINITY);
            memory.at(&state)[i] = 1e3f;
            EXPECT_FALSE(LimitDecoderSignals(&state));
            EXPECT_EQ(memory.at(&state)[i], 1e3f);
        }
    }
}

}  // namespace

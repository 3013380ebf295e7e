#include "decoder/signal_limit.h"

#include <cmath>
#include <cstdint>

#include "decoder/output_high_pass.h"
#include "decoder/postfilter.h"
#include "dsp/filters.h"

// Why the limit cannot touch a stream of speech: a decoder fed the frames of 16-bit speech
// keeps its signals near the 16-bit range. The largest value found in these memories, over
// the encoded frames of full-scale noise, full-scale square waves and tones of every pitch,
// speech amplified twenty times into hard clipping, and 3000 frames of random bits, is
// below 9e4, under 3 times full scale; the limit is more than 11 times that. A signal at
// the limit is 30 dB above full scale, where the output has long been pinned at full
// scale. Below the limit the check only reads, so such a stream decodes bit for bit as it
// would without it.
namespace kt46va {

namespace {

typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));

// The largest of largest and the magnitudes of the values, or infinity when one is not a
// number. The largest magnitude is the same in any order, so four lanes look at the values
// side by side and only the last few go one by one.
float Largest(const float* values, int count, float largest) {
    Floats4 most = {largest, largest, largest, largest};
    Ints4 notANumber = {};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        Floats4 value;
        __builtin_memcpy(&value, values + i, sizeof value);
        const Floats4 magnitude = (Floats4)((Ints4)value & 0x7FFFFFFF);
        notANumber |= magnitude != magnitude;
        const Ints4 larger = magnitude > most;
        most = (Floats4)(((Ints4)magnitude & larger) | ((Ints4)most & ~larger));
    }
    if ((notANumber[0] | notANumber[1] | notANumber[2] | notANumber[3]) != 0) return INFINITY;
    for (int lane = 0; lane < 4; ++lane) {
        if (most[lane] > largest) largest = most[lane];
    }
    for (; i < count; ++i) {
        const float magnitude = std::fabs(values[i]);
        if (std::isnan(magnitude)) return INFINITY;
        if (magnitude > largest) largest = magnitude;
    }
    return largest;
}

}  // namespace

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

bool LimitDecoderSignals(DecoderState* state) {
    if (LargestDecoderSignal(state) <= kDecoderSignalLimit) return false;
    // A fresh decoder holds these values; once the LSP and gain predictions have caught
    // up, the next good frames decode as they would on a fresh decoder.
    ZeroFloats(state->excitationBuffer, kExcitationHistory);
    ZeroFloats(state->synthesisBuffer, kSynthesisHistory);
    ZeroFloats(state->synthesisMemory, kLpOrder);
    ResetPostfilter(&state->postfilter);
    state->postfilter.tiltMemory = 0.0f;
    state->postfilter.gainControlGain = 1.0f;
    ResetOutputHighPass(&state->outputFilterMemory);
    return true;
}

}  // namespace kt46va

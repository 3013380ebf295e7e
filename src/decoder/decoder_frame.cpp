#include "decoder/decoder_frame.h"

#include "dsp/adaptive_codebook.h"
#include "dsp/filters.h"
#include "dsp/pitch_sharpening.h"
#include "dsp/pseudo_random.h"

namespace kt46va {

namespace {

constexpr int kFirstSubframeIndexSplit = 197;  // first index of the integer-only delays

// The delay of a subframe whose delay information was lost: the last delay, which then
// grows by one per concealed subframe up to the largest delay.
int ConcealedPitchDelay(DecoderState* state) {
    const int delay = state->previousPitchDelay;
    // A decoded delay of 144 (143 2/3) is used once and then falls back to the largest.
    state->previousPitchDelay = delay + 1 > kMaxPitchDelay ? kMaxPitchDelay : delay + 1;
    return delay;
}

}  // namespace

void ResetDecoderState(DecoderState* state) {
    ZeroFloats(state->excitationBuffer, kExcitationHistory);
    ZeroFloats(state->synthesisMemory, kLpOrder);
    CopyFloats(InitialLsp, state->previousQuantizedLsp, kLpOrder);
    state->pitchSharpening = kPitchSharpeningMin;
    state->previousPitchDelay = kInitialPitchDelay;
    state->codeGain = 0.0f;
    state->pitchGain = 0.0f;
    ResetLspDecoder(&state->lspDecoderState);
    ResetGainHistory(&state->gainPredictionHistory);
    state->postfilter.tiltMemory = 0.0f;
    state->postfilter.gainControlGain = 1.0f;
    state->randomSeed = kRandomSeedReset;
}

void DecodePitchDelay(int index, int pitchMin, int pitchMax, int subframe, int* delay,
                      int* fraction) {
    if (subframe == 0) {
        if (index < kFirstSubframeIndexSplit) {
            *delay = (index + 2) / 3 + 19;
            *fraction = index - 3 * *delay + 58;
        } else {
            *delay = index - 112;
            *fraction = 0;
        }
        return;
    }
    int tmin = *delay - 5;
    if (tmin < pitchMin) tmin = pitchMin;
    if (tmin + 9 > pitchMax) tmin = pitchMax - 9;
    const int step = (index + 2) / 3 - 1;
    *delay = tmin + step;
    *fraction = index - 3 * step - 2;
}

void BuildFixedCodevector(int signIndex, int positionIndex, float code[kSubframeLength]) {
    const int positions[4] = {
        5 * (positionIndex & 7),
        5 * ((positionIndex >> 3) & 7) + 1,
        5 * ((positionIndex >> 6) & 7) + 2,
        5 * ((positionIndex >> 10) & 7) + 3 + ((positionIndex >> 9) & 1),
    };
    ZeroFloats(code, kSubframeLength);
    for (int k = 0; k < 4; ++k) code[positions[k]] = ((signIndex >> k) & 1) ? 1.0f : -1.0f;
}

namespace {

// The excitation of both subframes, left in the excitation buffer's current frame, with the
// subframe filters and integer delays.
void DecodeExcitation(DecoderState* state, ReceivedFrame* frame, SubframeLpPair* filters,
                      int32_t delays[kSubframesPerFrame]) {
    int32_t* parameters = frame->parameters.value;
    const int erased = frame->badFrame;

    float lsp[kLpOrder];
    DecodeFrameLsp(&state->lspDecoderState, &parameters[kParamLsp1], lsp, erased);
    InterpolateLspToLp(state->previousQuantizedLsp, lsp, filters);
    CopyFloats(lsp, state->previousQuantizedLsp, kLpOrder);

    float* excitation = &state->excitationBuffer[kExcitationHistory];
    int delay = 0;
    for (int s = 0; s < kSubframesPerFrame; ++s) {
        const SubframeParameterEntries& entries = kSubframeParameters[s];
        float* subframeExcitation = excitation + s * kSubframeLength;
        // A parity error loses only the first subframe's delay; the second is coded
        // relative to whatever delay the first subframe used.
        const int delayLost = s == 0 ? erased + parameters[kParamParity] != 0 : erased != 0;
        int fraction = 0;
        if (delayLost) {
            delay = ConcealedPitchDelay(state);
        } else {
            DecodePitchDelay(parameters[entries.pitch], kMinPitchDelay, kMaxPitchDelay, s, &delay,
                             &fraction);
            state->previousPitchDelay = delay;
        }
        delays[s] = delay;
        AdaptiveCodebookVector(subframeExcitation, delay, fraction, kSubframeLength);

        if (erased) {
            parameters[entries.pulses] = PseudoRandom16(&state->randomSeed) & 0x1FFF;
            parameters[entries.signs] = PseudoRandom16(&state->randomSeed) & 0xF;
        }
        float code[kSubframeLength];
        BuildFixedCodevector(parameters[entries.signs], parameters[entries.pulses], code);
        SharpenWithPitch(code, delay, state->pitchSharpening, kSubframeLength);

        DecodeSubframeGains(&state->gainPredictionHistory, parameters[entries.gains], code,
                            kSubframeLength, erased, &state->pitchGain, &state->codeGain);
        const float pitchGain = state->pitchGain;
        const float codeGain = state->codeGain;
        state->pitchSharpening = BoundPitchSharpening(pitchGain);

        for (int i = 0; i < kSubframeLength; ++i) {
            subframeExcitation[i] =
                (float)((double)pitchGain * subframeExcitation[i] + (double)codeGain * code[i]);
        }
    }
}

// The synthesis filtering of subframe s.
SynthesisJob SpeechSynthesis(DecoderState* state, const SubframeLpPair* filters, float* speech,
                             int s) {
    const float* excitation = &state->excitationBuffer[kExcitationHistory];
    return {filters->subframe[s], excitation + s * kSubframeLength, speech + s * kSubframeLength,
            state->synthesisMemory, 1};
}

void Synthesize(const SynthesisJob& job) {
    SynthesisFilter(job.a, job.x, job.y, kSubframeLength, job.memory, job.update);
}

// The next frame's adaptive codebook reads this frame's excitation as its past.
void KeepExcitationHistory(DecoderState* state) {
    float* excitation = &state->excitationBuffer[kExcitationHistory];
    CopyFloats(excitation + kFrameLength - kExcitationHistory, excitation - kExcitationHistory,
               kExcitationHistory);
}

}  // namespace

void SynthesizeFrame(DecoderState* state, ReceivedFrame* frame, float* speech,
                     SubframeLpPair* filters, int32_t delays[kSubframesPerFrame]) {
    DecodeExcitation(state, frame, filters, delays);
    for (int s = 0; s < kSubframesPerFrame; ++s)
        Synthesize(SpeechSynthesis(state, filters, speech, s));
    KeepExcitationHistory(state);
}

void DecodeFrame(DecoderState* state, ReceivedFrame* frame, float* speech) {
    static_assert(kSubframesPerFrame == 2);
    SubframeLpPair* filters = &state->frameLpFilters;
    DecodeExcitation(state, frame, filters, state->frameDelays);
    // Independent recursions run side by side, each as it would run alone: the post-filter's
    // two impulse responses for its tilt factors, and, as the post-filter of the first
    // subframe needs only that subframe's speech, its synthesis beside the synthesis of the
    // second subframe.
    PostfilterWork work;
    StartPostfilter(filters, &work);
    SynthesisFilterPair(TiltImpulse(&work, 0), TiltImpulse(&work, 1), kTiltImpulseLength);
    Synthesize(SpeechSynthesis(state, filters, speech, 0));
    SetTiltFactors(&work);
    ShapePostfilterSubframe(&state->postfilter, speech, state->frameDelays, 0, &work);
    SynthesisFilterPair(SpeechSynthesis(state, filters, speech, 1),
                        PostfilterSynthesis(&state->postfilter, &work, 0), kSubframeLength);
    // The first subframe's gain control and output high-pass, one loop of two recursions,
    // run in step with the second subframe's post-filter synthesis, which they do not read.
    GainThenHighPassRun firstGain =
        StartGainThenHighPass(&state->postfilter, speech, 0, &work, &state->outputFilterMemory);
    ShapePostfilterSubframe(&state->postfilter, speech, state->frameDelays, 1, &work);
    // The second subframe's gain energies are summed in the same loop from the speculated
    // outputs, so that its gain control need not wait for a sum over the finished ones.
    GainEnergies secondEnergies = {};
    bool speculationKept;
    {
        // Copies whose addresses never leave this function, so that the compiler keeps the
        // recursions' values in registers instead of passing them through memory.
        GainThenHighPassRun run = firstGain;
        GainEnergies energies = {};
        const float* unfiltered = speech + kSubframeLength;
        speculationKept = SynthesisFilterBeside(
            PostfilterSynthesis(&state->postfilter, &work, 1), kSubframeLength,
            [&run, &energies, unfiltered](int n, float postfiltered) {
                StepGainThenHighPass(&run, n);
                AddGainEnergies(&energies, postfiltered, unfiltered[n]);
            });
        firstGain = run;
        secondEnergies = energies;
    }
    FinishGainThenHighPass(firstGain, &state->postfilter, &state->outputFilterMemory);
    if (speculationKept) {
        ControlGainThenHighPassWith(secondEnergies, &state->postfilter, 1, &work,
                                    &state->outputFilterMemory);
    } else {
        ControlGainThenHighPass(&state->postfilter, speech, 1, &work, &state->outputFilterMemory);
    }
    FinishPostfilter(speech, &work);
    KeepExcitationHistory(state);
}

}  // namespace kt46va

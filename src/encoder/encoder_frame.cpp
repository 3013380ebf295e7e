#include "encoder/encoder_frame.h"

#include "dsp/filters.h"
#include "dsp/lsp_to_lp.h"
#include "dsp/pitch_sharpening.h"
#include "encoder/algebraic_codebook.h"
#include "encoder/closed_loop_pitch.h"
#include "encoder/gain_quantizer.h"
#include "encoder/lp_analysis.h"
#include "encoder/lp_to_lsp.h"
#include "encoder/lsp_quantizer.h"
#include "encoder/open_loop_pitch.h"
#include "encoder/searching_subframe.h"

namespace kt46va {

namespace {

// The bandwidth expansion of the weighted filter.
constexpr BandwidthPowers kWeightingPowers = PowersOf(0.75f);
constexpr float kWeightingTilt = -0.7f;  // first-order term of the weighting denominator
constexpr float kTamedPitchGainLimit = 0.95f;
constexpr int kFirstSubframeRange = 6;  // subframe 1 searches Top-3 .. Top+3

// Per-frame results of the analysis that both subframes use.
struct FrameAnalysis {
    SubframeLpPair quantized;                            // Aq of each subframe
    SubframeLpPair weighted;                             // Aw of each subframe
    float impulse[kSubframesPerFrame][kSubframeLength];  // impulse response of 1/Aw
    float firstTarget[kSubframeLength];                  // pitch target of subframe 1
    int tmin;
    int tmax;
};

// LP analysis of the window: the unquantised LSPs of the frame.
void AnalyzeLp(EncoderState* state, float lsp[kLpOrder]) {
    float r[kLpSize];
    float a[kLpSize];
    float reflection[kLpOrder];
    WindowedAutocorrelation(&state->speechBuffer[kSpeechWindowStart], kLpOrder, r);
    ApplyLagWindow(kLpOrder, r);
    LevinsonDurbin(r, a, reflection);
    LpToLsp(a, state->previousLsp, lsp);
}

// The subframe filters of the quantised LSPs; the LSPs become the previous frame's.
void InterpolateFilters(EncoderState* state, const float lsp[kLpOrder],
                        const float quantizedLsp[kLpOrder], FrameAnalysis* analysis) {
    InterpolateLspToLp(state->previousQuantizedLsp, quantizedLsp, &analysis->quantized);
    for (int k = 0; k < kSubframesPerFrame; ++k) {
        ExpandBandwidth(analysis->quantized.subframe[k], kWeightingPowers,
                        analysis->weighted.subframe[k]);
    }
    CopyFloats(lsp, state->previousLsp, kLpOrder);
    CopyFloats(quantizedLsp, state->previousQuantizedLsp, kLpOrder);
}

// LP analysis, LSP quantisation and interpolation; fills parameters 0 and 1.
void AnalyzeSpectrum(EncoderState* state, FrameAnalysis* analysis, FrameParameters* parameters) {
    float lsp[kLpOrder];
    float quantizedLsp[kLpOrder];
    AnalyzeLp(state, lsp);
    state->lsfWarnings =
        QuantizeLsp(&state->lspPredictionHistory, lsp, quantizedLsp, &parameters->value[kParamLsp1]);
    InterpolateFilters(state, lsp, quantizedLsp, analysis);
}

// An impulse, to be filtered in place into an impulse response.
float* StartImpulse(float h[kSubframeLength]) {
    ZeroFloats(h, kSubframeLength);
    h[0] = 1.0f;
    return h;
}

// LP residual and weighted speech of the frame, then the open-loop delay and the
// closed-loop range of subframe 1. Each synthesis recursion waits on its own sums, so
// independent ones run side by side: the weighting filter of the first subframe beside its
// impulse response, that of the second beside the first subframe's target (which reads
// only the residual and the target filter memory).
void AnalyzePitch(EncoderState* state, FrameAnalysis* analysis) {
    const float* speech = &state->speechBuffer[kSpeechCurrentFrame];
    float* residual = &state->excitationBuffer[kExcitationHistory];
    float* weighted = &state->weightedSpeechBuffer[kWeightedSpeechHistory];
    for (int k = 0; k < kSubframesPerFrame; ++k) {
        const int offset = k * kSubframeLength;
        AnalysisFilter(analysis->quantized.subframe[k], speech + offset, residual + offset,
                       kSubframeLength);
    }
    for (int k = 0; k < kSubframesPerFrame; ++k) {
        const int offset = k * kSubframeLength;
        const float* aw = analysis->weighted.subframe[k];
        float w[kLpSize];
        w[0] = 1.0f;
        for (int i = 1; i <= kLpOrder; ++i) {
            w[i] = (float)((double)aw[i] + (double)kWeightingTilt * aw[i - 1]);
        }
        const SynthesisJob weighting = {w, residual + offset, weighted + offset,
                                        state->weightingFilterMemory, 1};
        if (k == 0) {
            float* h = StartImpulse(analysis->impulse[0]);
            SynthesisFilterPair(weighting, {aw, h, h, state->zeroFilterMemory, 0}, kSubframeLength);
        } else {
            const float* firstAw = analysis->weighted.subframe[0];
            SynthesisFilterPair(
                weighting, {firstAw, residual, analysis->firstTarget, state->targetFilterMemory, 0},
                kSubframeLength);
        }
    }
    const int openLoopDelay = SearchOpenLoopPitch(weighted, kFrameLength);
    int tmin = openLoopDelay - 3;
    if (tmin < kMinPitchDelay) tmin = kMinPitchDelay;
    int tmax = tmin + kFirstSubframeRange;
    if (tmax > kMaxPitchDelay) {
        tmax = kMaxPitchDelay;
        tmin = kMaxPitchDelay - kFirstSubframeRange;
    }
    analysis->tmin = tmin;
    analysis->tmax = tmax;
}

// Adaptive codebook, algebraic codebook and gains of subframe k; leaves the total
// excitation in the excitation buffer and advances the filter memories.
void EncodeSubframe(EncoderState* state, FrameAnalysis* analysis, int k,
                    FrameParameters* parameters) {
    const SubframeParameterEntries& entries = kSubframeParameters[k];
    const int position = k * kSubframeLength;
    const float* aw = analysis->weighted.subframe[k];
    float* excitation = &state->excitationBuffer[kExcitationHistory + position];

    float* h = analysis->impulse[k];
    float target[kSubframeLength];
    if (k == 0) {
        CopyFloats(analysis->firstTarget, target, kSubframeLength);
    } else {
        SynthesisFilter(aw, excitation, target, kSubframeLength, state->targetFilterMemory, 0);
    }

    int fraction = 0;
    const int delay = ClosedLoopPitchSearch(excitation, target, h, kSubframeLength, analysis->tmin,
                                            analysis->tmax, position, &fraction);
    parameters->value[entries.pitch] =
        EncodePitchLag(delay, fraction, &analysis->tmin, &analysis->tmax, kMinPitchDelay,
                       kMaxPitchDelay, position);
    if (k == 0) parameters->value[kParamParity] = PitchParityBit(parameters->value[kParamPitch1]);

    // The next subframe's impulse response does not depend on this one: it is formed beside
    // the filtered adaptive vector.
    float filteredAdaptive[kSubframeLength];
    const SynthesisJob adaptive = {aw, excitation, filteredAdaptive, state->zeroFilterMemory, 0};
    if (k + 1 < kSubframesPerFrame) {
        float* next = StartImpulse(analysis->impulse[k + 1]);
        SynthesisFilterPair(
            adaptive, {analysis->weighted.subframe[k + 1], next, next, state->zeroFilterMemory, 0},
            kSubframeLength);
    } else {
        SynthesisFilter(aw, excitation, filteredAdaptive, kSubframeLength, state->zeroFilterMemory,
                        0);
    }
    GainCoefficients coefficients;
    float pitchGain = ComputePitchGain(target, filteredAdaptive, &coefficients, kSubframeLength);
    const int taming = TamingCheck(&state->excitationErrorHistory, delay, fraction);
    if (taming == 1 && pitchGain > kTamedPitchGainLimit) pitchGain = kTamedPitchGainLimit;

    float codeTarget[kSubframeLength];
    for (int i = 0; i < kSubframeLength; ++i) {
        codeTarget[i] = (float)((double)target[i] - (double)pitchGain * filteredAdaptive[i]);
    }
    float code[kSubframeLength];
    float filteredCode[kSubframeLength];
    int signIndex = 0;
    parameters->value[entries.pulses] = AlgebraicCodebookSearch(
        codeTarget, h, delay, state->pitchSharpening, code, filteredCode, &signIndex);
    parameters->value[entries.signs] = signIndex;

    ComputeGainCorrelations(target, filteredAdaptive, filteredCode, &coefficients);
    float codeGain = 0.0f;
    parameters->value[entries.gains] =
        QuantizeGains(&state->gainPredictionHistory, code, &coefficients, kSubframeLength,
                      &pitchGain, &codeGain, taming);
    state->pitchSharpening = BoundPitchSharpening(pitchGain);

    for (int i = 0; i < kSubframeLength; ++i) {
        excitation[i] = (float)((double)pitchGain * excitation[i] + (double)codeGain * code[i]);
    }
    TamingUpdate(&state->excitationErrorHistory, pitchGain, delay);
    // The weighted error of this subframe is the target filter's memory for the next.
    for (int j = 0; j < kLpOrder; ++j) {
        const int n = kSubframeLength - kLpOrder + j;
        state->targetFilterMemory[j] =
            (float)(((double)target[n] - (double)codeGain * filteredCode[n]) -
                    (double)pitchGain * filteredAdaptive[n]);
    }
}

// Moves the buffers on by one frame.
void ShiftBuffers(EncoderState* state) {
    constexpr int kSpeechKept = kSpeechBufferLength - kFrameLength;
    CopyFloats(&state->speechBuffer[kFrameLength], state->speechBuffer, kSpeechKept);
    CopyFloats(&state->weightedSpeechBuffer[kFrameLength], state->weightedSpeechBuffer,
               kWeightedSpeechHistory);
    CopyFloats(&state->excitationBuffer[kFrameLength], state->excitationBuffer, kExcitationHistory);
}

constexpr SearchSettings kHighSearch = {1, 4, GainPairs::kPreselected};
constexpr SearchSettings kBestSearch = {4, 4, GainPairs::kAll};

// The rest of a frame of the higher levels once its LSPs are quantised: the reference
// analysis (whose weighted speech the open-loop search keeps), then each subframe by the
// wider searches. Returns the weighted error energy the frame leaves.
float EncodeSearchingFrameWithLsp(EncoderState* state, const SearchSettings& settings,
                                  const float previousLsp[kLpOrder], const float lsp[kLpOrder],
                                  const float quantizedLsp[kLpOrder],
                                  FrameParameters* parameters) {
    FrameAnalysis analysis;
    InterpolateFilters(state, lsp, quantizedLsp, &analysis);
    SubframeLpPair unquantized;
    InterpolateLspToLp(previousLsp, lsp, &unquantized);
    AnalyzePitch(state, &analysis);
    PitchWindow window = {analysis.tmin, analysis.tmax};
    float error = 0.0f;
    for (int k = 0; k < kSubframesPerFrame; ++k) {
        const SubframeFilters filters = {analysis.quantized.subframe[k],
                                         analysis.weighted.subframe[k], unquantized.subframe[k]};
        error += EncodeSearchingSubframe(state, settings, filters, k, &window, parameters);
    }
    ShiftBuffers(state);
    return error;
}

// A frame of the higher levels. With several LSP candidates each codes the whole frame from
// a copy of the state, and the copy of least weighted error becomes the state: only its
// stability warnings are the frame's.
void EncodeSearchingFrame(EncoderState* state, const SearchSettings& settings,
                          FrameParameters* parameters) {
    if (state->searchingMemoriesCurrent == 0) {
        ResetSearchingMemories(state);
        state->searchingMemoriesCurrent = 1;
    }
    float previousLsp[kLpOrder];
    CopyFloats(state->previousLsp, previousLsp, kLpOrder);
    float lsp[kLpOrder];
    AnalyzeLp(state, lsp);
    float quantizedLsp[kLpOrder];
    if (settings.lspCandidates <= 1) {
        state->lsfWarnings = QuantizeLsp(&state->lspPredictionHistory, lsp, quantizedLsp,
                                         &parameters->value[kParamLsp1]);
        EncodeSearchingFrameWithLsp(state, settings, previousLsp, lsp, quantizedLsp, parameters);
        return;
    }
    LspCandidate candidates[kMaxLspCandidates];
    const int count = SearchLspCandidates(&state->lspPredictionHistory, lsp,
                                          settings.lspCandidates, candidates);
    EncoderState trials[2];
    FrameParameters trialParameters[2];
    int best = -1;
    float bestError = 0.0f;
    for (int i = 0; i < count; ++i) {
        const int t = best == 0 ? 1 : 0;  // the slot the best so far does not hold
        trials[t] = *state;
        trials[t].lsfWarnings = CommitLspCandidate(&trials[t].lspPredictionHistory, candidates[i],
                                                   quantizedLsp, &trialParameters[t].value[kParamLsp1]);
        const float error = EncodeSearchingFrameWithLsp(&trials[t], settings, previousLsp, lsp,
                                                        quantizedLsp, &trialParameters[t]);
        if (best < 0 || error < bestError) {
            best = t;
            bestError = error;
        }
    }
    *state = trials[best];
    *parameters = trialParameters[best];
}

}  // namespace

void ResetEncoder(EncoderState* state) {
    CopyFloats(InitialLsp, state->previousLsp, kLpOrder);
    ZeroFloats(state->speechBuffer, kSpeechBufferLength);
    ZeroFloats(state->excitationBuffer, kExcitationHistory);
    ZeroFloats(state->weightedSpeechBuffer, kWeightedSpeechHistory);
    ZeroFloats(state->weightingFilterMemory, kLpOrder);
    ZeroFloats(state->targetFilterMemory, kLpOrder);
    ZeroFloats(state->zeroFilterMemory, kLpOrder);
    state->pitchSharpening = kPitchSharpeningMin;
    state->lsfWarnings = 0;
    CopyFloats(state->previousLsp, state->previousQuantizedLsp, kLpOrder);
    ResetLspHistory(&state->lspPredictionHistory);
    TamingReset(&state->excitationErrorHistory);
    ResetGainHistory(&state->gainPredictionHistory);
    state->searchingMemoriesCurrent = 0;
}

void EncodeFrame(EncoderState* state, FrameParameters* parameters) {
    FrameAnalysis analysis;
    AnalyzeSpectrum(state, &analysis, parameters);
    AnalyzePitch(state, &analysis);
    for (int k = 0; k < kSubframesPerFrame; ++k) EncodeSubframe(state, &analysis, k, parameters);
    ShiftBuffers(state);
}

void EncodeFrameAtLevel(EncoderState* state, EncoderLevel level, FrameParameters* parameters) {
    switch (level) {
        case EncoderLevel::kHigh:
            EncodeSearchingFrame(state, kHighSearch, parameters);
            return;
        case EncoderLevel::kBest:
            EncodeSearchingFrame(state, kBestSearch, parameters);
            return;
        case EncoderLevel::kStandard:
            break;
    }
    EncodeFrame(state, parameters);
    state->searchingMemoriesCurrent = 0;
}

}  // namespace kt46va

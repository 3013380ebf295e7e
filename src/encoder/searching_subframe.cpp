#include "encoder/searching_subframe.h"

#include "dsp/adaptive_codebook.h"
#include "dsp/filters.h"
#include "dsp/pitch_sharpening.h"
#include "encoder/algebraic_codebook.h"
#include "encoder/closed_loop_pitch.h"

namespace kt46va {

namespace {

// The weighting W(z) = A(z/0.94) / A(z/0.6) of the unquantised LP filter.
constexpr BandwidthPowers kNumeratorPowers = PowersOf(0.94f);
constexpr BandwidthPowers kDenominatorPowers = PowersOf(0.6f);

// What the subframe's delay leads to, up to its quantised gains.
struct SubframeChoice {
    PitchCandidate pitch;
    int taming;
    float adaptive[kSubframeLength];          // v, as the decoder builds it
    float filteredAdaptive[kSubframeLength];  // y
    float code[kSubframeLength];              // c, sharpened
    float filteredCode[kSubframeLength];      // z
    int positionIndex;
    int signIndex;
    GainChoice gains;
};

// The code vector and gains for the delay of choice->pitch, whose v and y are filled: the best
// pulse sets by the codebook criterion (each pulse with the sign of d), each with its quantised
// gains, the least error after quantisation kept.
void SearchCodeAndGains(const EncoderState* state, const SearchSettings& settings,
                        const float* target, const float* impulse, SubframeChoice* choice) {
    GainCoefficients coefficients;
    float pitchGain =
        ComputePitchGain(target, choice->filteredAdaptive, &coefficients, kSubframeLength);
    choice->taming =
        TamingCheck(&state->excitationErrorHistory, choice->pitch.delay, choice->pitch.fraction);
    if (choice->taming == 1 && pitchGain > kTamedPitchGain) pitchGain = kTamedPitchGain;

    float codeTarget[kSubframeLength];
    for (int i = 0; i < kSubframeLength; ++i) {
        codeTarget[i] =
            (float)((double)target[i] - (double)pitchGain * choice->filteredAdaptive[i]);
    }
    float h[kSubframeLength];
    CopyFloats(impulse, h, kSubframeLength);
    const int delay = choice->pitch.delay;
    const float beta = state->pitchSharpening;
    PulseSearchTerms terms;
    PreparePulseSearch(codeTarget, h, delay, beta, &terms);
    PulseSet survivors[kMaxPulseSurvivors];
    const int count = SearchAllPulseSets(terms, settings.pulseSurvivors, survivors);

    for (int s = 0; s < count; ++s) {
        float sign[kCodePulses];
        for (int k = 0; k < kCodePulses; ++k) sign[k] = terms.sign[survivors[s].position[k]];
        float code[kSubframeLength];
        float filteredCode[kSubframeLength];
        int signIndex = 0;
        const int positionIndex =
            BuildPulseSetVectors(survivors[s], sign, h, delay, beta, code, filteredCode, &signIndex);
        ComputeGainCorrelations(target, choice->filteredAdaptive, filteredCode, &coefficients);
        const GainChoice gains = SearchGainPairs(&state->gainPredictionHistory, code,
                                                 &coefficients, choice->taming, settings.gainPairs);
        if (s == 0 || gains.error < choice->gains.error) {
            choice->gains = gains;
            choice->positionIndex = positionIndex;
            choice->signIndex = signIndex;
            CopyFloats(code, choice->code, kSubframeLength);
            CopyFloats(filteredCode, choice->filteredCode, kSubframeLength);
        }
    }
}

// Impulse response of A(z/0.94) / (Aq(z) A(z/0.6)), and the target: the residual through
// 1/Aq(z) from the speech error memory, then through W(z) from the weighted error memory.
void FormImpulseAndTarget(const EncoderState* state, const float* quantized,
                          const float* numerator, const float* denominator, const float* residual,
                          float* h, float* target) {
    ZeroFloats(h, kSubframeLength);
    CopyFloats(numerator, h, kLpSize);
    float rest[kLpOrder] = {};
    SynthesisFilter(quantized, h, h, kSubframeLength, rest, 0);
    SynthesisFilter(denominator, h, h, kSubframeLength, rest, 0);

    float speechError[kLpOrder + kSubframeLength];
    float memory[kLpOrder];
    CopyFloats(state->speechErrorMemory, speechError, kLpOrder);
    CopyFloats(state->speechErrorMemory, memory, kLpOrder);
    SynthesisFilter(quantized, residual, speechError + kLpOrder, kSubframeLength, memory, 0);
    float weighted[kSubframeLength];
    AnalysisFilter(numerator, speechError + kLpOrder, weighted, kSubframeLength);
    CopyFloats(state->weightedErrorMemory, memory, kLpOrder);
    SynthesisFilter(denominator, weighted, target, kSubframeLength, memory, 0);
}

// The memories after the subframe: the residual minus the excitation is the error that the
// synthesis filter, the weighting and the reference target filter carry on with.
void AdvanceErrorMemories(EncoderState* state, const SubframeFilters& filters,
                          const float* residual, const float* excitation, const float* target,
                          const SubframeChoice& choice) {
    float residualError[kSubframeLength];
    for (int i = 0; i < kSubframeLength; ++i) {
        residualError[i] = (float)((double)residual[i] - excitation[i]);
    }
    float scratch[kSubframeLength];
    SynthesisFilter(filters.quantized, residualError, scratch, kSubframeLength,
                    state->speechErrorMemory, 1);
    SynthesisFilter(filters.referenceWeighted, residualError, scratch, kSubframeLength,
                    state->targetFilterMemory, 1);
    for (int j = 0; j < kLpOrder; ++j) {
        const int n = kSubframeLength - kLpOrder + j;
        state->weightedErrorMemory[j] =
            (float)(((double)target[n] - (double)choice.gains.codeGain * choice.filteredCode[n]) -
                    (double)choice.gains.pitchGain * choice.filteredAdaptive[n]);
    }
}

}  // namespace

void ResetSearchingMemories(EncoderState* state) {
    ZeroFloats(state->speechErrorMemory, kLpOrder);
    ZeroFloats(state->weightedErrorMemory, kLpOrder);
}

float EncodeSearchingSubframe(EncoderState* state, const SearchSettings& settings,
                              const SubframeFilters& filters, int k, PitchWindow* window,
                              FrameParameters* parameters) {
    const SubframeParameterEntries& entries = kSubframeParameters[k];
    const int position = k * kSubframeLength;
    float* excitation = &state->excitationBuffer[kExcitationHistory + position];
    float residual[kSubframeLength];
    CopyFloats(excitation, residual, kSubframeLength);

    float numerator[kLpSize];
    float denominator[kLpSize];
    ExpandBandwidth(filters.unquantized, kNumeratorPowers, numerator);
    ExpandBandwidth(filters.unquantized, kDenominatorPowers, denominator);
    float h[kSubframeLength];
    float target[kSubframeLength];
    FormImpulseAndTarget(state, filters.quantized, numerator, denominator, residual, h, target);

    SubframeChoice choice;
    RankPitchCandidates(excitation, target, h, window->tmin, window->tmax, position,
                        &state->excitationErrorHistory, 1, &choice.pitch);
    // The vector of the delay is built where the decoder builds it, in the excitation buffer.
    AdaptiveCodebookVector(excitation, choice.pitch.delay, choice.pitch.fraction, kSubframeLength);
    CopyFloats(excitation, choice.adaptive, kSubframeLength);
    ZeroStateResponse(h, choice.adaptive, choice.filteredAdaptive, kSubframeLength);
    SearchCodeAndGains(state, settings, target, h, &choice);

    parameters->value[entries.pitch] =
        EncodePitchLag(choice.pitch.delay, choice.pitch.fraction, &window->tmin, &window->tmax,
                       kMinPitchDelay, kMaxPitchDelay, position);
    if (k == 0) parameters->value[kParamParity] = PitchParityBit(parameters->value[kParamPitch1]);
    parameters->value[entries.pulses] = choice.positionIndex;
    parameters->value[entries.signs] = choice.signIndex;
    parameters->value[entries.gains] = choice.gains.index;
    UpdateGainHistory(&state->gainPredictionHistory, choice.gains.gamma);

    const float pitchGain = choice.gains.pitchGain;
    const float codeGain = choice.gains.codeGain;
    state->pitchSharpening = BoundPitchSharpening(pitchGain);
    for (int i = 0; i < kSubframeLength; ++i) {
        excitation[i] =
            (float)((double)pitchGain * choice.adaptive[i] + (double)codeGain * choice.code[i]);
    }
    TamingUpdate(&state->excitationErrorHistory, pitchGain, choice.pitch.delay);
    AdvanceErrorMemories(state, filters, residual, excitation, target, choice);
    // The gain error leaves out the target's own energy, which differs between LSP choices.
    double targetEnergy = 0.0;
    for (int i = 0; i < kSubframeLength; ++i) targetEnergy += (double)target[i] * target[i];
    return (float)(targetEnergy + choice.gains.error);
}

}  // namespace kt46va

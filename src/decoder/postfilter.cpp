#include "decoder/postfilter.h"

#include <cmath>

#include "dsp/filters.h"
#include "dsp/vector_kernels.h"

namespace kt46va {

namespace {

constexpr BandwidthPowers kNumeratorPowers = PowersOf(0.55f);
constexpr BandwidthPowers kDenominatorPowers = PowersOf(0.7f);
constexpr float kTiltFactor = 0.8f;
constexpr float kLongTermEnergyGuard = 0.5f;
constexpr double kVoicingThreshold = 0.5;
constexpr float kStrongVoicingCurrentWeight = 0.6666667f;
constexpr float kStrongVoicingPastWeight = 0.33333334f;
constexpr float kGainStep = 0.1f;
constexpr int kLongTermDelays = 7;  // the delays of one subframe, tmin .. tmin + 6

// Tilt factor of the short-term postfilter from the first two autocorrelations of its
// impulse response: 0.8 times their ratio, or 0 when r1 is not positive.
float TiltFactor(float r0, float r1) {
    if (r1 > 0.0f) return (float)((double)kTiltFactor * r1 / r0);
    return 0.0f;
}

typedef double Doubles2 __attribute__((vector_size(16)));
typedef float Floats2 __attribute__((vector_size(8)));

// The energies of x and y, lane 0 and lane 1, each from its start plus the squares (exact in
// double) in increasing order: two independent sums of the plain loop, run side by side.
Doubles2 TwoEnergies(const float* x, const float* y, int length, double start) {
    Doubles2 sum = {start, start};
    for (int i = 0; i < length; ++i) {
        const Doubles2 value = {x[i], y[i]};
        sum += value * value;
    }
    return sum;
}

}  // namespace

void ResetPostfilter(PostfilterState* state) {
    ZeroFloats(state->postfilterResidualBuffer, kPostfilterResidualHistory + kSubframeLength);
    ZeroFloats(state->postfilterSynthesisMemory, kLpOrder);
}

void LongTermPostfilter(const float* residual, int tmin, int tmax, int length, float* output) {
    // The correlations of up to seven delays side by side: lag k of the kernel is delay
    // last - k. The delays are still compared in increasing order.
    float best = -1e38f;
    int delay = tmin;
    for (int first = tmin; first <= tmax; first += kLongTermDelays) {
        const int last = first + kLongTermDelays - 1 < tmax ? first + kLongTermDelays - 1 : tmax;
        float correlation[kLongTermDelays];
        Kernels().correlateInDouble(residual, residual - last, length, last - first + 1, 0.0,
                                    correlation);
        for (int t = first; t <= last; ++t) {
            const float c = correlation[last - t];
            if (c > best) {
                best = c;
                delay = t;
            }
        }
    }
    const float* past = residual - delay;
    const Doubles2 energies = TwoEnergies(past, residual, length, kLongTermEnergyGuard);
    const float pastEnergy = (float)energies[0];
    const float currentEnergy = (float)energies[1];
    if (best < 0.0f) best = 0.0f;
    if (best * best < kVoicingThreshold * currentEnergy * pastEnergy) {
        CopyFloats(residual, output, length);
        return;
    }
    // The weights are not stored values: between the fixed pair they are used unrounded.
    double currentWeight = kStrongVoicingCurrentWeight;
    double pastWeight = kStrongVoicingPastWeight;
    if (!(pastEnergy < best)) {
        pastWeight = 0.5 * best / ((double)pastEnergy + 0.5 * best);
        currentWeight = 1.0 - pastWeight;
    }
    for (int j = 0; j < length; ++j) {
        output[j] = (float)(currentWeight * residual[j] + pastWeight * past[j]);
    }
}

void CompensateTilt(PostfilterState* state, float* signal, float mu, int length) {
    const float lastInput = signal[length - 1];
    for (int i = length - 1; i >= 1; --i) {
        signal[i] = (float)((double)signal[i] - (double)mu * signal[i - 1]);
    }
    signal[0] = (float)((double)signal[0] - (double)mu * state->tiltMemory);
    state->tiltMemory = lastInput;
}

namespace {

// The increment of the gain recursion over one subframe; false when the postfiltered output
// is silent. Only the output energy is stored; the input energy and the increment are
// intermediates of the gain update and stay wider.
bool GainIncrement(const GainEnergies& energies, double* increment) {
    const float outputEnergy = (float)energies.postfiltered;
    if (outputEnergy == 0.0f) return false;
    const double inputEnergy = energies.unfiltered;
    *increment = 0.0;
    if (inputEnergy != 0.0) *increment = kGainStep * std::sqrt(inputEnergy / outputEnergy);
    return true;
}

GainEnergies EnergiesOf(const float* unfiltered, const float* postfiltered, int length) {
    const Doubles2 energies = TwoEnergies(postfiltered, unfiltered, length, 0.0);
    return {energies[0], energies[1]};
}

void ApplyGainControlWith(const GainEnergies& energies, PostfilterState* state,
                          float* postfiltered, int length, OutputFilterMemory* highPass) {
    double increment = 0.0;
    const bool scaled = GainIncrement(energies, &increment);
    GainThenHighPassRun run = {postfiltered, increment, state->gainControlGain, scaled, *highPass};
    for (int i = 0; i < length; ++i) StepGainThenHighPass(&run, i);
    FinishGainThenHighPass(run, state, highPass);
}

}  // namespace

void ApplyGainControlThenHighPass(PostfilterState* state, const float* unfiltered,
                                  float* postfiltered, int length, OutputFilterMemory* highPass) {
    ApplyGainControlWith(EnergiesOf(unfiltered, postfiltered, length), state, postfiltered,
                         length, highPass);
}

GainThenHighPassRun StartGainThenHighPass(const PostfilterState* state, const float* speech, int k,
                                          PostfilterWork* work,
                                          const OutputFilterMemory* highPass) {
    const int offset = k * kSubframeLength;
    float* postfiltered = work->filtered + offset;
    double increment = 0.0;
    const bool scaled =
        GainIncrement(EnergiesOf(speech + offset, postfiltered, kSubframeLength), &increment);
    return {postfiltered, increment, state->gainControlGain, scaled, *highPass};
}

void FinishGainThenHighPass(const GainThenHighPassRun& run, PostfilterState* state,
                            OutputFilterMemory* highPass) {
    state->gainControlGain = run.scaled ? run.gain : 0.0f;
    *highPass = run.kept;
}

void StartPostfilter(const SubframeLpPair* filters, PostfilterWork* work) {
    for (int k = 0; k < kSubframesPerFrame; ++k) {
        ExpandBandwidth(filters->subframe[k], kNumeratorPowers, work->numerator[k]);
        ExpandBandwidth(filters->subframe[k], kDenominatorPowers, work->denominator[k]);
    }
    for (int k = 0; k < kSubframesPerFrame; ++k) {
        ZeroFloats(work->impulse[k], kSubframeLength);
        CopyFloats(work->numerator[k], work->impulse[k], kLpSize);
    }
    ZeroFloats(work->impulseMemory, kLpOrder);
}

SynthesisJob TiltImpulse(PostfilterWork* work, int k) {
    return {work->denominator[k], work->impulse[k], work->impulse[k], work->impulseMemory, 0};
}

void SetTiltFactors(PostfilterWork* work) {
    // The autocorrelations r0 = sum of h(i)h(i), i = 0..21, and r1 = sum of h(i)h(i+1),
    // i = 0..20, of both subframes' responses, one subframe per lane: each lane sums its
    // products (exact in double) in increasing i and is rounded once.
    static_assert(kSubframesPerFrame == 2);
    const float* first = work->impulse[0];
    const float* second = work->impulse[1];
    Doubles2 r0 = {};
    Doubles2 r1 = {};
    Doubles2 h = {first[0], second[0]};
    for (int i = 0; i + 1 < kTiltImpulseLength; ++i) {
        const Doubles2 next = {first[i + 1], second[i + 1]};
        r0 += h * h;
        r1 += h * next;
        h = next;
    }
    r0 += h * h;
    const Floats2 energy = __builtin_convertvector(r0, Floats2);
    const Floats2 lagged = __builtin_convertvector(r1, Floats2);
    for (int k = 0; k < kSubframesPerFrame; ++k) work->tilt[k] = TiltFactor(energy[k], lagged[k]);
}

void ShapePostfilterSubframe(PostfilterState* state, const float* speech,
                             const int32_t delays[kSubframesPerFrame], int k,
                             PostfilterWork* work) {
    float* residual = &state->postfilterResidualBuffer[kPostfilterResidualHistory];
    const int offset = k * kSubframeLength;
    int tmin = delays[k] - 3;
    int tmax = delays[k] + 3;
    if (tmax > kMaxPitchDelay) {
        tmax = kMaxPitchDelay;
        tmin = kMaxPitchDelay - 6;
    }
    // The long-term and tilt stages work on the residual of the numerator filter.
    AnalysisFilter(work->numerator[k], speech + offset, residual, kSubframeLength);
    float* shaped = work->shaped + offset;
    LongTermPostfilter(residual, tmin, tmax, kSubframeLength, shaped);
    CompensateTilt(state, shaped, work->tilt[k], kSubframeLength);
    CopyFloats(residual - kPostfilterResidualHistory + kSubframeLength,
               residual - kPostfilterResidualHistory, kPostfilterResidualHistory);
}

SynthesisJob PostfilterSynthesis(PostfilterState* state, PostfilterWork* work, int k) {
    const int offset = k * kSubframeLength;
    return {work->denominator[k], work->shaped + offset, work->filtered + offset,
            state->postfilterSynthesisMemory, 1};
}

void ControlGainThenHighPass(PostfilterState* state, const float* speech, int k,
                             PostfilterWork* work, OutputFilterMemory* highPass) {
    const int offset = k * kSubframeLength;
    ApplyGainControlThenHighPass(state, speech + offset, work->filtered + offset, kSubframeLength,
                                 highPass);
}

void ControlGainThenHighPassWith(const GainEnergies& energies, PostfilterState* state, int k,
                                 PostfilterWork* work, OutputFilterMemory* highPass) {
    ApplyGainControlWith(energies, state, work->filtered + k * kSubframeLength, kSubframeLength,
                         highPass);
}

void FinishPostfilter(float* speech, const PostfilterWork* work) {
    // The next frame's numerator filter reads this frame's unfiltered speech.
    CopyFloats(speech + kFrameLength - kLpOrder, speech - kLpOrder, kLpOrder);
    CopyFloats(work->filtered, speech, kFrameLength);
}

}  // namespace kt46va

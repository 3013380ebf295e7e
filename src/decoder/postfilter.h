#pragma once

#include <cstdint>

#include "decoder/output_high_pass.h"
#include "dsp/codec_constants.h"
#include "dsp/filters.h"
#include "dsp/lsp_to_lp.h"

// The decoder's postfilter: long-term, short-term and tilt filtering with adaptive gain
// control, one subframe at a time.
namespace kt46va {

constexpr int kPostfilterResidualHistory = kMaxPitchDelay;

struct PostfilterState {
    float postfilterResidualBuffer[kPostfilterResidualHistory + kSubframeLength];
    float postfilterSynthesisMemory[kLpOrder];
    float tiltMemory;
    float gainControlGain;
};

void ResetPostfilter(PostfilterState* state);

// The postfilter of a frame, followed by the output high-pass, in steps, so that the decoder
// can run their recursions beside independent ones: StartPostfilter, the synthesis jobs
// TiltImpulse of both subframes (at least the first kTiltImpulseLength samples) and
// SetTiltFactors, then for each subframe in order ShapePostfilterSubframe (which needs only that
// subframe's speech), the synthesis job PostfilterSynthesis gives and ControlGainThenHighPass,
// then FinishPostfilter, which replaces speech[0..79] with the filtered frame and
// speech[-10..-1] with the last 10 unfiltered samples. Shaping and synthesis do not touch the
// gain control, so a subframe's gain control may also come after the next subframe's shaping.
struct PostfilterWork {
    float numerator[kSubframesPerFrame][kLpSize];
    float denominator[kSubframesPerFrame][kLpSize];
    float impulse[kSubframesPerFrame][kSubframeLength];  // of the short-term filters
    float impulseMemory[kLpOrder];                       // zeros
    float tilt[kSubframesPerFrame];
    float shaped[kFrameLength];    // long-term and tilt filtered residual
    float filtered[kFrameLength];  // after the short-term synthesis
};

// Samples of the short-term filter's impulse response the tilt factor uses.
constexpr int kTiltImpulseLength = 22;

void StartPostfilter(const SubframeLpPair* filters, PostfilterWork* work);
SynthesisJob TiltImpulse(PostfilterWork* work, int k);
void SetTiltFactors(PostfilterWork* work);
void ShapePostfilterSubframe(PostfilterState* state, const float* speech,
                             const int32_t delays[kSubframesPerFrame], int k, PostfilterWork* work);
SynthesisJob PostfilterSynthesis(PostfilterState* state, PostfilterWork* work, int k);
// The adaptive gain control of subframe k with the output high-pass applied to each scaled
// sample in the same loop, so that the two recursions overlap.
void ControlGainThenHighPass(PostfilterState* state, const float* speech, int k,
                             PostfilterWork* work, OutputFilterMemory* highPass);

// The energies the gain control of a subframe compares: of its postfiltered samples and of its
// unfiltered speech, each a sum in double of the squares in sample order from zero. Summed one
// sample at a time, they can be formed beside the synthesis that gives the postfiltered ones.
struct GainEnergies {
    double postfiltered;
    double unfiltered;
};
inline void AddGainEnergies(GainEnergies* energies, float postfiltered, float unfiltered) {
    energies->postfiltered += (double)postfiltered * postfiltered;
    energies->unfiltered += (double)unfiltered * unfiltered;
}
// ControlGainThenHighPass with the energies of subframe k already summed.
void ControlGainThenHighPassWith(const GainEnergies& energies, PostfilterState* state, int k,
                                 PostfilterWork* work, OutputFilterMemory* highPass);

// The same one sample at a time, to run beside another recursion: Start, then Step for
// i = 0 .. 39 in order, then Finish.
constexpr float kGainSmoothing = 0.9f;
struct GainThenHighPassRun {
    float* samples;
    double increment;
    float gain;
    bool scaled;  // false when the postfiltered subframe is silent: only the high-pass runs
    OutputFilterMemory kept;
};
GainThenHighPassRun StartGainThenHighPass(const PostfilterState* state, const float* speech, int k,
                                          PostfilterWork* work, const OutputFilterMemory* highPass);
inline void StepGainThenHighPass(GainThenHighPassRun* run, int i) {
    float x = run->samples[i];
    if (run->scaled) {
        run->gain = (float)((double)kGainSmoothing * run->gain + run->increment);
        x = run->gain * x;
    }
    run->samples[i] = OutputHighPassStep(&run->kept, x);
}
void FinishGainThenHighPass(const GainThenHighPassRun& run, PostfilterState* state,
                            OutputFilterMemory* highPass);
void FinishPostfilter(float* speech, const PostfilterWork* work);

// Pitch-postfiltered residual r[0..length-1] over integer delays tmin..tmax; reads
// r[-tmax .. length - 1], and tmin is at least 7 (the correlations of seven delays are
// formed together, reading up to six samples past the oldest delay's span).
void LongTermPostfilter(const float* residual, int tmin, int tmax, int length, float* output);

// signal[i] -= mu * signal[i-1], the first sample against the previous call's last input.
void CompensateTilt(PostfilterState* state, float* signal, float mu, int length);

// Scales postfiltered[0..length-1] so its energy follows that of unfiltered (a silent
// postfiltered signal clears the gain instead), each scaled sample then filtered by the output
// high-pass.
void ApplyGainControlThenHighPass(PostfilterState* state, const float* unfiltered,
                                  float* postfiltered, int length, OutputFilterMemory* highPass);

}  // namespace kt46va

#pragma once

#include <cstdint>

#include "decoder/lsp_decoder.h"
#include "decoder/output_high_pass.h"
#include "decoder/postfilter.h"
#include "dsp/codec_constants.h"
#include "dsp/frame_parameters.h"
#include "dsp/gain_codebook.h"
#include "dsp/lsp_to_lp.h"

// The decoder's state and its frame driver: one received or lost frame into 80 samples
// of synthesized speech, before post-processing.
namespace kt46va {

// Fixed positions of the current frame inside the decoder's buffers (constants, so a
// DecoderState stays valid when copied byte for byte).
constexpr int kSynthesisHistory = kLpOrder;
constexpr int kInitialPitchDelay = 60;

struct DecoderState {
    float synthesisBuffer[kSynthesisHistory + kFrameLength];
    float excitationBuffer[kExcitationHistory + kFrameLength];
    float previousQuantizedLsp[kLpOrder];
    float synthesisMemory[kLpOrder];
    float pitchSharpening;
    int32_t previousPitchDelay;
    float codeGain;
    float pitchGain;
    LspDecoderState lspDecoderState;
    PostfilterState postfilter;
    SubframeLpPair frameLpFilters;
    int32_t frameDelays[kSubframesPerFrame];
    OutputFilterMemory outputFilterMemory;
    GainPredictionHistory gainPredictionHistory;
    int16_t randomSeed;
};

void ResetDecoderState(DecoderState* state);

// Decodes or conceals one frame into speech[0..79] and fills the subframe filters and
// integer delays for the postfilter. On a lost frame the random pulse parameters are
// written into the frame record.
void SynthesizeFrame(DecoderState* state, ReceivedFrame* frame, float* speech,
                     SubframeLpPair* filters, int32_t delays[kSubframesPerFrame]);

// Decodes or conceals one frame into speech[0..79], post-filters it and passes it through
// the output high-pass: SynthesizeFrame into the state's subframe filters and delays, then the
// postfilter's steps in order with the state's high-pass memory (see postfilter.h),
// interleaved where they do not depend on each other.
void DecodeFrame(DecoderState* state, ReceivedFrame* frame, float* speech);

// Integer delay and fraction of a pitch index. For the second subframe delay carries in
// the first subframe's integer delay.
void DecodePitchDelay(int index, int pitchMin, int pitchMax, int subframe, int* delay,
                      int* fraction);

// The four signed unit pulses of a position index and a sign index.
void BuildFixedCodevector(int signIndex, int positionIndex, float code[kSubframeLength]);

}  // namespace kt46va
